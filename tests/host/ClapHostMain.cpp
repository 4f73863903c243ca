// kestrill-clap-host: the small CLAP host (ClapHost.h) on the command line.
//
// Usage: kestrill-clap-host MODULE [ACTION...]
// Actions run in the order given:
//   --describe            prints the descriptor, the audio ports and every
//                         parameter with its range, flags and value text
//   --block N             the block size of the renders that follow (512)
//   --restore FILE        clap.state load, the stream handed over in 3-byte reads
//   --save FILE           clap.state save
//   --set ID=VALUE        a plain value, delivered as an event at frame 0 of
//                         the next rendered block (repeatable)
//   --reactivate          deactivate and activate again
//   --latency             prints the latency
//   --render IN OUT       processes IN (raw float32, interleaved stereo) at
//                         48 kHz and writes OUT alike
// The plug-in is activated at 48 kHz before the first action. Any call of the
// plug-in into the host from inside one of the host's calls ends the run with
// a failure.

#include "ClapHost.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
[[noreturn]] void fail (const std::string& why)
{
    std::cerr << "kestrill-clap-host: " << why << "\n";
    std::exit (1);
}

std::vector<uint8_t> readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        fail ("cannot read " + path);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

void writeFile (const std::string& path, const void* data, size_t size)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (static_cast<const char*> (data), (std::streamsize) size);
    if (! out)
        fail ("cannot write " + path);
}

std::string flagsText (uint32_t flags)
{
    std::string text;
    const std::pair<uint32_t, const char*> names[] = { { CLAP_PARAM_IS_STEPPED, "stepped" },
                                                       { CLAP_PARAM_IS_BYPASS, "bypass" },
                                                       { CLAP_PARAM_IS_AUTOMATABLE, "automatable" },
                                                       { CLAP_PARAM_IS_READONLY, "readonly" },
                                                       { CLAP_PARAM_IS_HIDDEN, "hidden" } };
    for (const auto& [bit, name] : names)
        if ((flags & bit) != 0)
            text += std::string (text.empty() ? "" : ",") + name;
    return text.empty() ? "-" : text;
}

void describe (ClapHost& host)
{
    const auto* d = host.plugin()->desc;
    std::cout << "id " << d->id << "\nname " << d->name << "\nvendor " << (d->vendor ? d->vendor : "")
              << "\nversion " << (d->version ? d->version : "") << "\nurl " << (d->url ? d->url : "")
              << "\ndescription " << (d->description ? d->description : "") << "\nfeatures";
    for (auto** f = d->features; f != nullptr && *f != nullptr; ++f)
        std::cout << " " << *f;
    std::cout << "\n";

    if (host.audioPorts != nullptr)
        for (bool input : { true, false })
            for (uint32_t i = 0; i < host.audioPorts->count (host.plugin(), input); ++i)
            {
                clap_audio_port_info_t info {};
                if (host.audioPorts->get (host.plugin(), i, input, &info))
                    std::cout << (input ? "input " : "output ") << info.id << " \"" << info.name << "\" channels "
                              << info.channel_count << " type " << (info.port_type ? info.port_type : "-")
                              << ((info.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0 ? " main" : "") << "\n";
            }

    if (host.params != nullptr)
        for (uint32_t i = 0; i < host.params->count (host.plugin()); ++i)
        {
            clap_param_info_t info {};
            if (! host.params->get_info (host.plugin(), i, &info))
                fail ("params.get_info failed for index " + std::to_string (i));
            char text[256] = {};
            const double value = host.value (info.id);
            host.params->value_to_text (host.plugin(), info.id, value, text, sizeof (text));
            std::cout << "param " << info.id << " \"" << info.name << "\" min " << info.min_value << " max "
                      << info.max_value << " default " << info.default_value << " flags " << flagsText (info.flags)
                      << " value " << value << " text \"" << text << "\"\n";
        }
    std::cout << "latency " << (host.latency != nullptr ? host.latency->get (host.plugin()) : 0u) << "\n";
    std::cout << "gui " << (host.gui != nullptr ? "yes" : "no") << "\n";
}

void render (ClapHost& host, const std::string& inPath, const std::string& outPath, uint32_t block,
             std::vector<ClapHost::ParamEvent>& pending)
{
    const auto bytes = readFile (inPath);
    const size_t frames = bytes.size() / (2 * sizeof (float));
    const auto* interleaved = reinterpret_cast<const float*> (bytes.data());
    std::vector<float> out (frames * 2);
    std::vector<float> inL (block), inR (block), outL (block), outR (block);
    for (size_t pos = 0; pos < frames; pos += block)
    {
        const uint32_t n = (uint32_t) std::min<size_t> (block, frames - pos);
        for (uint32_t i = 0; i < n; ++i)
        {
            inL[i] = interleaved[(pos + i) * 2];
            inR[i] = interleaved[(pos + i) * 2 + 1];
        }
        if (host.process (inL.data(), inR.data(), outL.data(), outR.data(), n, pending) != CLAP_PROCESS_CONTINUE)
            fail ("process failed");
        pending.clear();
        for (uint32_t i = 0; i < n; ++i)
        {
            out[(pos + i) * 2] = outL[i];
            out[(pos + i) * 2 + 1] = outR[i];
        }
    }
    writeFile (outPath, out.data(), out.size() * sizeof (float));
}
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.empty() || args[0].rfind ("--", 0) == 0)
        fail ("usage: kestrill-clap-host MODULE [--describe] [--block N] [--restore FILE] [--save FILE] "
              "[--set ID=VALUE] [--reactivate] [--latency] [--render IN OUT]");

    ClapHost host (args[0]);
    if (! host.error().empty())
        fail (host.error());
    if (host.pluginCount() == 0 || ! host.create())
        fail ("the plug-in could not be created");

    uint32_t block = 512;
    if (! host.activate (48000.0, 8192))
        fail ("activate failed");

    std::vector<ClapHost::ParamEvent> pending;
    for (size_t a = 1; a < args.size(); ++a)
    {
        const auto& action = args[a];
        const auto next = [&]() -> const std::string& {
            if (a + 1 >= args.size())
                fail (action + " wants a value");
            return args[++a];
        };
        if (action == "--describe")
            describe (host);
        else if (action == "--block")
        {
            block = (uint32_t) std::stoul (next());
            if (block == 0 || block > 8192)
                fail ("--block is 1..8192");
        }
        else if (action == "--restore")
        {
            if (! host.loadState (readFile (next()), 3))
                fail ("the plug-in refused the state");
        }
        else if (action == "--save")
        {
            const auto& path = next();
            const auto bytes = host.saveState();
            if (bytes.empty())
                fail ("state save failed");
            writeFile (path, bytes.data(), bytes.size());
        }
        else if (action == "--set")
        {
            const auto& v = next();
            const auto eq = v.find ('=');
            if (eq == std::string::npos)
                fail ("--set wants ID=VALUE");
            pending.push_back ({ 0, (clap_id) std::stoul (v.substr (0, eq)), std::stod (v.substr (eq + 1)) });
        }
        else if (action == "--reactivate")
        {
            // The host answers a request for a restart between its calls, as
            // the restore's news comes from another thread a moment later.
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            host.idle();
            host.deactivate();
            if (! host.activate (48000.0, 8192))
                fail ("activate failed");
        }
        else if (action == "--latency")
            std::cout << "latency " << host.latency->get (host.plugin()) << "\n";
        else if (action == "--render")
        {
            const auto& in = next();
            render (host, in, next(), block, pending);
        }
        else
            fail ("unknown action " + action);
    }

    host.destroy();
    if (host.reentrantCalls.load() > 0)
        fail ("the plug-in called the host from inside the host's own call: " + host.reentrantCallNames);
    return 0;
}
