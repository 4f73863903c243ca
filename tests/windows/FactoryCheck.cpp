// A Windows program of our own that loads KESTRILL.vst3 as a VST3 host does
// (LoadLibrary, InitDll, GetPluginFactory) and checks the factory, its two
// classes and the module's version resource. Run under Wine by
// scripts/build-windows. Usage: kestrill-factory-check.exe PATH\TO\KESTRILL.vst3
#include <windows.h>

#include "pluginterfaces/base/ipluginbase.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
int passed = 0, failed = 0;

void check (bool ok, const std::string& what)
{
    (ok ? passed : failed)++;
    std::printf ("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
}

std::string versionString (const char* file, const char* key)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA (file, &handle);
    if (size == 0)
        return {};
    std::string data (size, '\0');
    if (! GetFileVersionInfoA (file, 0, size, data.data()))
        return {};
    char* value = nullptr;
    UINT length = 0;
    const std::string path = std::string ("\\StringFileInfo\\040904b0\\") + key;
    if (! VerQueryValueA (data.data(), path.c_str(), (void**) &value, &length) || value == nullptr)
        return {};
    return value;
}

bool numericVersionIs1100 (const char* file)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA (file, &handle);
    std::string data (size, '\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (size == 0 || ! GetFileVersionInfoA (file, 0, size, data.data())
        || ! VerQueryValueA (data.data(), "\\", (void**) &info, &length) || info == nullptr)
        return false;
    return info->dwFileVersionMS == 0x00010001 && info->dwFileVersionLS == 0 && info->dwProductVersionMS == 0x00010001
        && info->dwProductVersionLS == 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::printf ("usage: kestrill-factory-check PATH\\TO\\KESTRILL.vst3\n");
        return 2;
    }

    HMODULE module = LoadLibraryA (argv[1]);
    check (module != nullptr, "the module loads");
    if (module == nullptr)
        return 1;

    using InitFn = bool (PLUGIN_API*)();
    using FactoryFn = IPluginFactory* (PLUGIN_API*)();
    auto initDll = (InitFn) GetProcAddress (module, "InitDll");
    auto exitDll = (InitFn) GetProcAddress (module, "ExitDll");
    auto getFactory = (FactoryFn) GetProcAddress (module, "GetPluginFactory");
    check (initDll && exitDll && getFactory, "exports InitDll, ExitDll and GetPluginFactory");
    if (! (initDll && exitDll && getFactory))
        return 1;

    check (initDll(), "InitDll succeeds");
    IPluginFactory* factory = getFactory();
    check (factory != nullptr, "GetPluginFactory returns a factory");
    if (factory == nullptr)
        return 1;

    PFactoryInfo info;
    factory->getFactoryInfo (&info);
    check (std::strcmp (info.vendor, "Ostrelle") == 0, std::string ("factory vendor: ") + info.vendor);
    check (info.flags == PFactoryInfo::kUnicode, "factory flags: kUnicode only (" + std::to_string (info.flags) + ")");
    check (factory->countClasses() == 2, "two classes (" + std::to_string (factory->countClasses()) + ")");

    IPluginFactory2* factory2 = nullptr;
    factory->queryInterface (IPluginFactory2_iid, (void**) &factory2);
    check (factory2 != nullptr, "the factory offers IPluginFactory2");

    const TUID expectedIds[2] = { INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x4F73746C, 0x4B737431),
                                  INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x4F73746C, 0x4B737431) }; // "Ostl", "Kst1"
    const char* expectedCategories[2] = { "Audio Module Class", "Component Controller Class" };

    for (int32 i = 0; i < 2 && i < factory->countClasses(); ++i)
    {
        const std::string n = "class " + std::to_string (i) + ": ";
        PClassInfo ci;
        factory->getClassInfo (i, &ci);
        check (std::memcmp (ci.cid, expectedIds[i], sizeof (TUID)) == 0, n + "class id");
        check (std::strcmp (ci.category, expectedCategories[i]) == 0, n + "category " + ci.category);
        check (std::strcmp (ci.name, "KESTRILL") == 0, n + "name " + ci.name);
        check (ci.cardinality == PClassInfo::kManyInstances, n + "cardinality 0x7FFFFFFF");

        if (factory2 != nullptr)
        {
            PClassInfo2 c2;
            factory2->getClassInfo2 (i, &c2);
            check (std::strcmp (c2.vendor, "Ostrelle") == 0, n + "vendor " + c2.vendor);
            check (std::strcmp (c2.version, "1.1.0") == 0, n + "version " + c2.version);
            check (std::strcmp (c2.subCategories, "Fx") == 0, n + "sub-category " + c2.subCategories);
            check (c2.classFlags == 0, n + "class flags 0");
            std::printf ("     %sSDK version %s\n", n.c_str(), c2.sdkVersion);
        }
    }

    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    check (exitDll(), "ExitDll succeeds");

    check (versionString (argv[1], "CompanyName") == "Ostrelle", "version resource: CompanyName Ostrelle");
    check (versionString (argv[1], "FileDescription") == "KESTRILL", "version resource: FileDescription KESTRILL");
    check (versionString (argv[1], "ProductName") == "KESTRILL", "version resource: ProductName KESTRILL");
    check (versionString (argv[1], "FileVersion") == "1.1.0", "version resource: FileVersion 1.1.0");
    check (versionString (argv[1], "ProductVersion") == "1.1.0", "version resource: ProductVersion 1.1.0");
    check (numericVersionIs1100 (argv[1]), "version resource: numeric 1.1.0.0");

    std::printf ("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
