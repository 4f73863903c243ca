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
//   --timers              offers the plug-in the host's timers (timer-support)
//                         for the editors opened after it
//   --editor SECONDS      opens the editor in a window of ours (X11 on Linux,
//                         win32 on Windows) and runs
//                         the host's loop (its timers, its main-thread
//                         callbacks, the window's events) for that long
//   --scale S             gui.set_scale on the open editor
//   --resize WxH          resizes the open editor from the host's side (the
//                         size adjusted by the plug-in first), then runs a moment
//   --wait SECONDS        runs the host's loop on (without an editor: its
//                         main-thread callbacks and timers only, the module
//                         held loaded)
//   --size                prints the open editor's size
//   --screenshot FILE     saves the open editor's window as a PNG and prints
//                         its size and how many colours it shows
//   --click X,Y           clicks the open editor at a point of its window, as
//                         the pointer would (button 1 pressed and released)
//   --stop                deactivates the plug-in: nothing processes (an
//                         editor's changes then reach the host through a flush)
//   --close               closes the editor
// While the editor is open and the plug-in active, the host's loop processes
// silence in 256-frame blocks, as a host with its transport stopped does; the
// parameter events the plug-in sends (from process() or a flush it asked for)
// are printed as "out begin|value|end ID [VALUE]", and the sizes the editor
// asks for as "resize requested WxH" (the host then takes them).
// Between actions the host runs its loop once (host.idle(): on Windows the
// thread's window messages, which carry the plug-in's posted work, then its
// main-thread callbacks and timers), as a host's main thread does.
// The plug-in is activated at 48 kHz before the first action. Any call of the
// plug-in into the host from inside one of the host's calls ends the run with
// a failure.

#include "ClapHost.h"

// After everything else: Xlib and windows.h define macros (Bool, None,
// Status; ERROR, near).
#if defined(_WIN32)
 #include <windows.h>
#else
 #include <X11/Xlib.h>
 #include <X11/Xutil.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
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
// ---- The editor in a window of ours: X11 on Linux, win32 on Windows.
void writePng (const std::string& path, uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < height; ++y)
    {
        raw.push_back (0); // no filter
        raw.insert (raw.end(), rgb.begin() + (long) (y * width * 3), rgb.begin() + (long) ((y + 1) * width * 3));
    }
    uLongf packedSize = compressBound ((uLong) raw.size());
    std::vector<uint8_t> packed (packedSize);
    if (compress2 (packed.data(), &packedSize, raw.data(), (uLong) raw.size(), 6) != Z_OK)
        fail ("cannot compress the screenshot");
    packed.resize (packedSize);

    std::string png ("\x89PNG\r\n\x1a\n", 8);
    const auto be32 = [] (std::string& out, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back ((char) ((v >> shift) & 0xff));
    };
    const auto chunk = [&] (const char* type, const std::string& data) {
        be32 (png, (uint32_t) data.size());
        const std::string body = std::string (type, 4) + data;
        png += body;
        be32 (png, (uint32_t) crc32 (0, reinterpret_cast<const Bytef*> (body.data()), (uInt) body.size()));
    };
    std::string header;
    be32 (header, width);
    be32 (header, height);
    header += std::string ("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    chunk ("IHDR", header);
    chunk ("IDAT", std::string (packed.begin(), packed.end()));
    chunk ("IEND", {});
    writeFile (path, png.data(), png.size());
}

#if defined(_WIN32)
constexpr const char* windowApi = CLAP_WINDOW_API_WIN32;

// A top-level win32 window of ours, the editor's parent.
class NativeWindow
{
public:
    NativeWindow (uint32_t width, uint32_t height)
    {
        WNDCLASSA windowClass {};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA (nullptr);
        windowClass.lpszClassName = "KestrillClapHostWindow";
        windowClass.hbrBackground = (HBRUSH) GetStockObject (BLACK_BRUSH);
        RegisterClassA (&windowClass);
        window = CreateWindowExA (0, windowClass.lpszClassName, "KESTRILL", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40,
                                  40, 100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
        if (window == nullptr)
            fail ("cannot create a window");
        resize (width, height);
        ShowWindow (window, SW_SHOW);
    }

    ~NativeWindow() { DestroyWindow (window); }

    clap_window_t clapWindow() const
    {
        clap_window_t w {};
        w.api = CLAP_WINDOW_API_WIN32;
        w.win32 = window;
        return w;
    }

    // The client area (what the editor fills) at that size.
    void resize (uint32_t width, uint32_t height)
    {
        RECT frame { 0, 0, (LONG) width, (LONG) height };
        AdjustWindowRect (&frame, WS_OVERLAPPEDWINDOW, FALSE);
        SetWindowPos (window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // The thread's messages: ClapHost::idle() dispatches them.
    void dispatchEvents() {}

    // Button 1 at a point of the client area, posted to the innermost window
    // there.
    void button (int x, int y, bool press)
    {
        HWND target = window;
        POINT p { x, y };
        for (;;)
        {
            HWND child = ChildWindowFromPointEx (target, p, CWP_SKIPINVISIBLE | CWP_SKIPTRANSPARENT);
            if (child == nullptr || child == target)
                break;
            MapWindowPoints (target, child, &p, 1);
            target = child;
        }
        PostMessageA (target, press ? WM_LBUTTONDOWN : WM_LBUTTONUP, press ? MK_LBUTTON : 0, MAKELPARAM (p.x, p.y));
    }

    // The framework repaints on the display's vertical blank, which Wine does
    // not report: a full repaint is asked for before the picture is taken.
    void beforeCapture() { RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW); }

    // What the window shows, read back from the screen.
    std::vector<uint8_t> capture (uint32_t width, uint32_t height)
    {
        POINT origin { 0, 0 };
        ClientToScreen (window, &origin);
        HDC screen = GetDC (nullptr);
        HDC memory = CreateCompatibleDC (screen);
        BITMAPINFO bitmapInfo {};
        bitmapInfo.bmiHeader.biSize = sizeof (BITMAPINFOHEADER);
        bitmapInfo.bmiHeader.biWidth = (LONG) width;
        bitmapInfo.bmiHeader.biHeight = -(LONG) height; // top-down rows
        bitmapInfo.bmiHeader.biPlanes = 1;
        bitmapInfo.bmiHeader.biBitCount = 32;
        bitmapInfo.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection (memory, &bitmapInfo, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap == nullptr)
            fail ("cannot read the editor's window");
        HGDIOBJ previous = SelectObject (memory, bitmap);
        BitBlt (memory, 0, 0, (int) width, (int) height, screen, origin.x, origin.y, SRCCOPY);
        GdiFlush();
        std::vector<uint8_t> rgb ((size_t) width * height * 3);
        const auto* pixels = static_cast<const uint8_t*> (bits);
        for (size_t i = 0; i < (size_t) width * height; ++i)
        {
            rgb[i * 3] = pixels[i * 4 + 2];
            rgb[i * 3 + 1] = pixels[i * 4 + 1];
            rgb[i * 3 + 2] = pixels[i * 4];
        }
        SelectObject (memory, previous);
        DeleteObject (bitmap);
        DeleteDC (memory);
        ReleaseDC (nullptr, screen);
        return rgb;
    }

private:
    HWND window = nullptr;
};
#else
constexpr const char* windowApi = CLAP_WINDOW_API_X11;

// A top-level X window of ours, the editor's parent.
class NativeWindow
{
public:
    NativeWindow (uint32_t width, uint32_t height)
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            fail ("cannot open the X display (run under xvfb-run)");
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 40, 40, width, height, 0, 0, 0);
        // A name that scripts find the window by (to point at it from outside).
        XStoreName (display, window, "kestrill-clap-host");
        XSelectInput (display, window, StructureNotifyMask);
        XMapWindow (display, window);
        // Made on the server before the plug-in, on a connection of its own,
        // makes its window inside: a flush alone can leave ours behind its.
        XSync (display, False);
    }

    ~NativeWindow()
    {
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    clap_window_t clapWindow() const
    {
        clap_window_t w {};
        w.api = CLAP_WINDOW_API_X11;
        w.x11 = window;
        return w;
    }

    void resize (uint32_t width, uint32_t height)
    {
        XResizeWindow (display, window, width, height);
        XFlush (display);
    }

    void dispatchEvents()
    {
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
        }
    }

    // Button 1 at a point of the window, sent to the innermost window there.
    void button (int x, int y, bool press)
    {
        ::Window target = window;
        int tx = x, ty = y;
        for (;;)
        {
            ::Window child = 0;
            if (! XTranslateCoordinates (display, window, target, x, y, &tx, &ty, &child) || child == 0)
                break;
            target = child;
        }
        const int type = press ? ButtonPress : ButtonRelease;
        XEvent e {};
        e.xbutton.type = type;
        e.xbutton.display = display;
        e.xbutton.window = target;
        e.xbutton.root = DefaultRootWindow (display);
        e.xbutton.time = CurrentTime;
        e.xbutton.x = tx;
        e.xbutton.y = ty;
        e.xbutton.x_root = x;
        e.xbutton.y_root = y;
        e.xbutton.button = Button1;
        e.xbutton.state = press ? 0 : Button1Mask;
        e.xbutton.same_screen = True;
        XSendEvent (display, target, True, press ? ButtonPressMask : ButtonReleaseMask, &e);
        XFlush (display);
    }

    void beforeCapture() {}

    std::vector<uint8_t> capture (uint32_t width, uint32_t height)
    {
        XSync (display, False);
        XImage* image = XGetImage (display, window, 0, 0, width, height, AllPlanes, ZPixmap);
        if (image == nullptr)
            fail ("cannot read the editor's window");
        std::vector<uint8_t> rgb;
        rgb.reserve ((size_t) width * height * 3);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                const unsigned long pixel = XGetPixel (image, (int) x, (int) y);
                rgb.push_back ((uint8_t) ((pixel >> 16) & 0xff));
                rgb.push_back ((uint8_t) ((pixel >> 8) & 0xff));
                rgb.push_back ((uint8_t) (pixel & 0xff));
            }
        XDestroyImage (image);
        return rgb;
    }

private:
    Display* display = nullptr;
    ::Window window = 0;
};
#endif

// The editor in a window of ours, and the host's loop around it.
class EditorWindow
{
public:
    explicit EditorWindow (ClapHost& owner) : host (owner)
    {
        const auto* p = host.plugin();
        if (host.gui == nullptr)
            fail ("the plug-in has no editor (clap.gui)");
        if (! host.gui->is_api_supported (p, windowApi, false))
            fail (std::string ("the editor does not embed in ") + windowApi);
        if (! host.gui->create (p, windowApi, false))
            fail ("gui.create failed");
        uint32_t w = 0, h = 0;
        if (! host.gui->get_size (p, &w, &h) || w == 0 || h == 0)
            fail ("gui.get_size failed");

        native = std::make_unique<NativeWindow> (w, h);
        const clap_window_t parent = native->clapWindow();
        if (! host.gui->set_parent (p, &parent))
            fail ("gui.set_parent failed");
        if (! host.gui->show (p))
            fail ("gui.show failed");
        std::cout << "editor " << w << "x" << h << (host.timerSupport != nullptr && host.offerTimers ? " (host timers)" : "")
                  << "\n";
    }

    ~EditorWindow()
    {
        host.gui->hide (host.plugin());
        host.gui->destroy (host.plugin());
    }

    // The host's loop: its timers and main-thread callbacks (on Windows the
    // thread's window messages), the plug-in's resize requests, our window's
    // events, and audio (or a flush).
    void run (double seconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
        std::vector<float> input (256), outL (256), outR (256);
        while (std::chrono::steady_clock::now() < end)
        {
            host.idle();
            if (host.isActive())
            {
                for (auto& x : input)
                {
                    noiseState = noiseState * 1664525u + 1013904223u;
                    x = playNoise ? 0.1f * ((float) (noiseState >> 8) / 16777216.0f - 0.5f) : 0.0f;
                }
                host.process (input.data(), input.data(), outL.data(), outR.data(), 256, events);
                events.clear();
                printEvents();
            }
            else if (host.flushRequests.load() != flushesSeen)
            {
                flushesSeen = host.flushRequests.load();
                host.flush ({});
                printEvents();
            }
            const uint32_t w = host.requestedWidth.exchange (0), h = host.requestedHeight.exchange (0);
            if (w > 0 && h > 0)
            {
                std::cout << "resize requested " << w << "x" << h << "\n";
                native->resize (w, h);
                host.gui->set_size (host.plugin(), w, h);
            }
            native->dispatchEvents();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void resize (uint32_t w, uint32_t h)
    {
        host.gui->adjust_size (host.plugin(), &w, &h);
        native->resize (w, h);
        if (! host.gui->set_size (host.plugin(), w, h))
            fail ("gui.set_size failed");
        run (0.5);
    }

    // After a new scale the host asks for the size and takes it.
    void scaleTo (double scale)
    {
        if (! host.gui->set_scale (host.plugin(), scale))
            fail ("gui.set_scale refused");
        uint32_t w = 0, h = 0;
        host.gui->get_size (host.plugin(), &w, &h);
        native->resize (w, h);
        run (0.5);
    }

    void printEvents()
    {
        for (size_t i = 0; i < host.outputTypes.size(); ++i)
        {
            const auto& e = host.outputValues[i];
            if (host.outputTypes[i] == CLAP_EVENT_PARAM_VALUE)
                std::cout << "out value " << e.param_id << " " << e.value << "\n";
            else
                std::cout << "out " << (host.outputTypes[i] == CLAP_EVENT_PARAM_GESTURE_BEGIN ? "begin " : "end ")
                          << e.param_id << "\n";
        }
    }

    // Button 1 pressed and released at a point of the window, as the pointer
    // would.
    void click (int x, int y)
    {
        for (bool press : { true, false })
        {
            native->button (x, y, press);
            run (0.2);
        }
        run (0.3);
    }

    void printSize()
    {
        uint32_t w = 0, h = 0;
        host.gui->get_size (host.plugin(), &w, &h);
        std::cout << "editor size " << w << "x" << h << "\n";
    }

    void screenshot (const std::string& path)
    {
        native->beforeCapture();
        run (0.5);
        uint32_t w = 0, h = 0;
        host.gui->get_size (host.plugin(), &w, &h);
        const auto rgb = native->capture (w, h);
        std::vector<uint32_t> colours;
        colours.reserve ((size_t) w * h);
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            colours.push_back ((uint32_t) rgb[i] << 16 | (uint32_t) rgb[i + 1] << 8 | rgb[i + 2]);
        std::sort (colours.begin(), colours.end());
        const auto distinct = std::unique (colours.begin(), colours.end()) - colours.begin();
        writePng (path, w, h, rgb);
        std::cout << "screenshot " << w << "x" << h << " with " << distinct << " distinct colours\n";
    }

    // Quiet white noise instead of silence (--noise), and parameter changes
    // (--set) sent with the next block.
    bool playNoise = false;
    std::vector<ClapHost::ParamEvent> events;

private:
    ClapHost& host;
    std::unique_ptr<NativeWindow> native;
    int flushesSeen = 0;
    uint32_t noiseState = 1;
};
} // namespace

int main (int argc, char** argv)
{
    const std::vector<std::string> args (argv + 1, argv + argc);
    if (args.empty() || args[0].rfind ("--", 0) == 0)
        fail ("usage: kestrill-clap-host MODULE [--describe] [--block N] [--restore FILE] [--save FILE] "
              "[--set ID=VALUE] [--reactivate] [--latency] [--render IN OUT] [--editor S] [--noise] [--click X,Y] ...");

    ClapHost host (args[0]);
    if (! host.error().empty())
        fail (host.error());
    if (host.pluginCount() == 0 || ! host.create())
        fail ("the plug-in could not be created");

    uint32_t block = 512;
    if (! host.activate (48000.0, 8192))
        fail ("activate failed");

    std::vector<ClapHost::ParamEvent> pending;
    std::unique_ptr<EditorWindow> editor;
    const auto needEditor = [&editor] (const std::string& action) -> EditorWindow& {
        if (editor == nullptr)
            fail (action + " wants an open editor (--editor)");
        return *editor;
    };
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
        else if (action == "--timers")
            host.offerTimers = true;
        else if (action == "--editor")
        {
            editor = std::make_unique<EditorWindow> (host);
            editor->run (std::stod (next()));
        }
        else if (action == "--scale")
        {
            needEditor (action).scaleTo (std::stod (next()));
        }
        else if (action == "--resize")
        {
            const auto& v = next();
            const auto x = v.find ('x');
            if (x == std::string::npos)
                fail ("--resize wants WxH");
            needEditor (action).resize ((uint32_t) std::stoul (v.substr (0, x)), (uint32_t) std::stoul (v.substr (x + 1)));
        }
        else if (action == "--wait")
        {
            const double seconds = std::stod (next());
            if (editor != nullptr)
                editor->run (seconds);
            else
            {
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
                while (std::chrono::steady_clock::now() < end)
                {
                    host.idle();
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                }
            }
        }
        else if (action == "--size")
            needEditor (action).printSize();
        else if (action == "--screenshot")
            needEditor (action).screenshot (next());
        else if (action == "--click")
        {
            const auto& v = next();
            const auto comma = v.find (',');
            if (comma == std::string::npos)
                fail ("--click wants X,Y");
            needEditor (action).click (std::stoi (v.substr (0, comma)), std::stoi (v.substr (comma + 1)));
        }
        else if (action == "--noise")
        {
            // The editor's loop plays noise from now on, and first sends the
            // values --set so far.
            auto& window = needEditor (action);
            window.playNoise = true;
            window.events = std::move (pending);
            pending.clear();
        }
        else if (action == "--stop")
            host.deactivate();
        else if (action == "--close")
            editor.reset();
        else
            fail ("unknown action " + action);
        // A host's main thread runs its loop between the user's doings.
        host.idle();
    }

    editor.reset();
    host.destroy();
    if (host.reentrantCalls.load() > 0)
        fail ("the plug-in called the host from inside the host's own call: " + host.reentrantCallNames);
    return 0;
}
