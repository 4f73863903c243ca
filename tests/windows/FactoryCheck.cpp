// A Windows program of our own that loads KESTRILL.vst3 as a VST3 host does
// (LoadLibrary, InitDll, GetPluginFactory) and checks the factory, its two
// classes and the module's version resource. Run under Wine by
// scripts/build-windows. Usage: kestrill-factory-check.exe PATH\TO\KESTRILL.vst3
// With --version-resource DESCRIPTION FILE it checks only the version resource
// of another file of ours (the installer, the uninstaller). The expected
// version is the project's, given at build time as KESTRILL_PROJECT_VERSION.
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

// Returns the named string from the version resource's block for language and code page 040904b0,
// or an empty string on any failure; a resource whose strings sit under another block therefore
// fails every text check.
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
    // The value points into the local buffer `data`; it is copied into the returned string before
    // that buffer is freed.
    return value;
}

// The numeric file and product versions, "1.2.3" for 1.2.3.0.
std::string numericVersions (const char* file)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA (file, &handle);
    std::string data (size, '\0');
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (size == 0 || ! GetFileVersionInfoA (file, 0, size, data.data())
        || ! VerQueryValueA (data.data(), "\\", (void**) &info, &length) || info == nullptr)
        return {};
    auto dotted = [] (DWORD ms, DWORD ls)
    {
        std::string v = std::to_string (HIWORD (ms)) + "." + std::to_string (LOWORD (ms)) + "." + std::to_string (HIWORD (ls));
        return LOWORD (ls) == 0 ? v : v + "." + std::to_string (LOWORD (ls));
    };
    const std::string fileVersion = dotted (info->dwFileVersionMS, info->dwFileVersionLS);
    // Yields "mismatch" when the file and product numbers differ. That string never equals a
    // version, so the numeric check fails.
    return fileVersion == dotted (info->dwProductVersionMS, info->dwProductVersionLS) ? fileVersion : "mismatch";
}

// The version resource a file carries: the vendor, the product and the
// version, as text and as numbers.
void checkVersionResource (const char* file, const std::string& product)
{
    // Every field is compared with the build-time version string. The numeric check can pass only
    // when that string has three parts, because the resource's fourth field must then be zero.
    const std::string version = KESTRILL_PROJECT_VERSION;
    check (versionString (file, "CompanyName") == "Ostrelle", "version resource: CompanyName Ostrelle");
    check (versionString (file, "ProductName") == "KESTRILL", "version resource: ProductName KESTRILL");
    check (versionString (file, "FileDescription") == product, "version resource: FileDescription " + product);
    check (versionString (file, "FileVersion") == version, "version resource: FileVersion " + version);
    check (versionString (file, "ProductVersion") == version, "version resource: ProductVersion " + version);
    check (numericVersions (file) == version, "version resource: numeric " + version + ".0");
}
} // namespace

int main (int argc, char** argv)
{
    // In this mode argv[2] is the expected description and argv[3] the file. No module is loaded;
    // only the version resource is checked.
    if (argc == 4 && std::strcmp (argv[1], "--version-resource") == 0)
    {
        checkVersionResource (argv[3], argv[2]);
        std::printf ("%d passed, %d failed\n", passed, failed);
        return failed == 0 ? 0 : 1;
    }
    // Exit codes: 2 for wrong usage, 1 for any failed check, 0 when all checks pass.
    if (argc != 2)
    {
        std::printf ("usage: kestrill-factory-check PATH\\TO\\KESTRILL.vst3\n"
                     "       kestrill-factory-check --version-resource DESCRIPTION PATH\\TO\\FILE.exe\n");
        return 2;
    }

    HMODULE module = LoadLibraryA (argv[1]);
    check (module != nullptr, "the module loads");
    // The early returns below skip the summary line; the last FAIL line printed shows where the
    // run stopped.
    if (module == nullptr)
        return 1;

    using InitFn = bool (PLUGIN_API*)();
    using FactoryFn = IPluginFactory* (PLUGIN_API*)();
    // ExitDll has the same signature as InitDll, so InitFn serves for both.
    auto initDll = (InitFn) GetProcAddress (module, "InitDll");
    auto exitDll = (InitFn) GetProcAddress (module, "ExitDll");
    auto getFactory = (FactoryFn) GetProcAddress (module, "GetPluginFactory");
    check (initDll && exitDll && getFactory, "exports InitDll, ExitDll and GetPluginFactory");
    if (! (initDll && exitDll && getFactory))
        return 1;

    // A failing InitDll is recorded, but the run goes on to see what the factory still offers.
    check (initDll(), "InitDll succeeds");
    IPluginFactory* factory = getFactory();
    check (factory != nullptr, "GetPluginFactory returns a factory");
    if (factory == nullptr)
        return 1;

    PFactoryInfo info;
    factory->getFactoryInfo (&info);
    check (std::strcmp (info.vendor, "Ostrelle") == 0, std::string ("factory vendor: ") + info.vendor);
    // The flags must be exactly kUnicode, so any further flag bit also fails this check.
    check (info.flags == PFactoryInfo::kUnicode, "factory flags: kUnicode only (" + std::to_string (info.flags) + ")");
    check (factory->countClasses() == 2, "two classes (" + std::to_string (factory->countClasses()) + ")");

    // On success, queryInterface hands back a reference that is released further down; on failure,
    // factory2 stays null and the IPluginFactory2 checks are skipped.
    IPluginFactory2* factory2 = nullptr;
    factory->queryInterface (IPluginFactory2_iid, (void**) &factory2);
    check (factory2 != nullptr, "the factory offers IPluginFactory2");

    const TUID expectedIds[2] = { INLINE_UID (0xABCDEF01, 0x9182FAEB, 0x4F73746C, 0x4B737431),
                                  INLINE_UID (0xABCDEF01, 0x1234ABCD, 0x4F73746C, 0x4B737431) }; // "Ostl", "Kst1"
    const char* expectedCategories[2] = { "Audio Module Class", "Component Controller Class" };

    // The loop is bounded both by 2 and by the reported class count, so a factory with fewer
    // classes is never asked for an index it lacks.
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
            // Each class's version must equal the same build-time string as the version resource.
            check (std::strcmp (c2.version, KESTRILL_PROJECT_VERSION) == 0, n + "version " + c2.version);
            check (std::strcmp (c2.subCategories, "Fx") == 0, n + "sub-category " + c2.subCategories);
            check (c2.classFlags == 0, n + "class flags 0");
            // The SDK version is only printed, not compared, since it depends on the SDK the
            // module was built with.
            std::printf ("     %sSDK version %s\n", n.c_str(), c2.sdkVersion);
        }
    }

    // Both interface references are released before ExitDll is called, so the module shuts down
    // with no references left in the host.
    if (factory2 != nullptr)
        factory2->release();
    factory->release();
    check (exitDll(), "ExitDll succeeds");

    // The version resource is read from the file on disk by path, not from the loaded module.
    checkVersionResource (argv[1], "KESTRILL");

    std::printf ("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
