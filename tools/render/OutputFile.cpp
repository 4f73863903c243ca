#include "OutputFile.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// The temporary files in progress, for the signal handler, which may neither
// allocate nor take a lock: a fixed table of paths, each published by an
// atomic state once its path is written.
enum SlotState { freeSlot, takenSlot, armedSlot };
struct Slot
{
    std::atomic<int> state { freeSlot };
    char path[PATH_MAX];
};
static_assert (std::atomic<int>::is_always_lock_free);
// --jobs is at most 64, each with its output and, with --match-loudness, the
// processed audio set aside; and then the plot.
constexpr int slotCount = 144;
std::array<Slot, slotCount> slots;

int armSlot (const std::string& path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < slotCount; ++i)
    {
        int expected = freeSlot;
        if (slots[(size_t) i].state.compare_exchange_strong (expected, takenSlot))
        {
            std::memcpy (slots[(size_t) i].path, path.c_str(), path.size() + 1);
            slots[(size_t) i].state = armedSlot;
            return i;
        }
    }
    return -1;
}

void releaseSlot (int i)
{
    if (i >= 0)
        slots[(size_t) i].state = freeSlot;
}

void removeTemporariesAndStop (int signal)
{
    for (auto& slot : slots)
        if (slot.state == armedSlot)
            ::unlink (slot.path);
    // Ends the program as the signal would have: it is blocked while this
    // handler runs and is delivered, with its default action, on return.
    ::signal (signal, SIG_DFL);
    ::raise (signal);
}

// The files this run has put in place, so that a forced replace never replaces
// one of them under a second name.
struct Placed
{
    dev_t device;
    ino_t inode;
    juce::String path;
};
std::mutex placing;
std::vector<Placed> placedFiles; // guarded by placing

// The file this run placed that `file` is: the same inode, or (for a message
// only, where a file system in user space numbers each name apart) the same
// name but for letter case.
const Placed* placedAs (const juce::File& file, bool byName)
{
    struct stat st;
    if (::lstat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return nullptr;
    for (const auto& p : placedFiles)
        if ((p.device == st.st_dev && p.inode == st.st_ino) || (byName && p.path.equalsIgnoreCase (file.getFullPathName())))
            return &p;
    return nullptr;
}

juce::String describe (int errorNumber) { return juce::String (std::strerror (errorNumber)); }

// Moves from to to unless something exists at to; EEXIST when it does.
int renameWithoutReplacing (const char* from, const char* to)
{
    if (::renameat2 (AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP)
        return e;

    // A file system without the flag: a hard link never replaces either.
    if (::link (from, to) == 0)
    {
        ::unlink (from);
        return 0;
    }
    e = errno;
    if (e != EPERM && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP)
        return e;

    // Nor hard links: the last resort looks first, which leaves a moment
    // between the look and the move.
    struct stat st;
    if (::lstat (to, &st) == 0 || errno != ENOENT)
        return EEXIST;
    return ::rename (from, to) == 0 ? 0 : errno;
}

// Makes the rename itself durable. The file's data is already on disk, so a
// folder that cannot be synced leaves nothing to report.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync (fd);
        ::close (fd);
    }
}

constexpr size_t bufferBytes = 1 << 16;
} // namespace

std::unique_ptr<OutputFile> OutputFile::createBeside (const juce::File& target, juce::String& error)
{
    // Named without the framework's shared random generator, which is not
    // meant for several threads.
    static std::atomic<int> serial { 0 };
    const auto temporary = target.getSiblingFile ("." + target.getFileName() + ".part-" + juce::String (getpid()) + "-"
                                                  + juce::String (serial++));
    const auto path = temporary.getFullPathName().toStdString();
    const int slot = armSlot (path);
    if (slot < 0)
    {
        error = "cannot write to " + target.getParentDirectory().getFullPathName() + " (the path is too long)";
        return nullptr;
    }
    ::unlink (path.c_str()); // a leftover of an earlier run under the same process id
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        error = "cannot write to " + target.getParentDirectory().getFullPathName() + " (" + describe (errno) + ")";
        releaseSlot (slot);
        return nullptr;
    }
    return std::unique_ptr<OutputFile> (new OutputFile (target, temporary, fd, slot));
}

OutputFile::OutputFile (const juce::File& t, const juce::File& temp, int f, int s) : target (t), temporary (temp), fd (f), slot (s)
{
    buffer.reserve (bufferBytes);
}

OutputFile::~OutputFile()
{
    if (! placed)
        discard();
}

void OutputFile::discard()
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
    if (slot >= 0)
    {
        ::unlink (temporary.getFullPathName().toRawUTF8());
        releaseSlot (slot);
        slot = -1;
    }
}

bool OutputFile::fail (const juce::String& what, int errorNumber)
{
    if (error.isEmpty())
        error = what + " (" + describe (errorNumber) + ")";
    discard();
    return false;
}

bool OutputFile::writeBuffer()
{
    if (error.isNotEmpty())
        return false;
    for (size_t done = 0; done < buffer.size();)
    {
        const auto n = ::pwrite (fd, buffer.data() + done, buffer.size() - done, (off_t) (bufferAt + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail ("writing " + description + " failed", n < 0 ? errno : EIO);
        done += (size_t) n;
    }
    bufferAt += (juce::int64) buffer.size();
    size = std::max (size, bufferAt);
    buffer.clear();
    return true;
}

bool OutputFile::write (const void* data, size_t bytes)
{
    if (error.isNotEmpty() || (buffer.size() + bytes > bufferBytes && ! writeBuffer()))
        return false;
    const auto* p = static_cast<const char*> (data);
    buffer.insert (buffer.end(), p, p + bytes);
    return bytes <= bufferBytes || writeBuffer();
}

bool OutputFile::setPosition (juce::int64 position)
{
    if (position < 0 || ! writeBuffer())
        return false;
    bufferAt = position;
    return true;
}

juce::int64 OutputFile::getPosition() { return bufferAt + (juce::int64) buffer.size(); }

void OutputFile::flush() { writeBuffer(); }

juce::int64 OutputFile::getSize() { return std::max (size, getPosition()); }

bool OutputFile::readAt (juce::int64 position, void* dest, size_t bytes)
{
    if (! writeBuffer())
        return false;
    for (size_t done = 0; done < bytes;)
    {
        const auto n = ::pread (fd, static_cast<char*> (dest) + done, bytes - done, (off_t) (position + (juce::int64) done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t) n;
    }
    return true;
}

bool OutputFile::finishAndPlace (bool replace)
{
    if (! writeBuffer())
        return false;
    if (::fsync (fd) != 0)
        return fail ("writing the output to disk failed", errno);
    struct stat st;
    if (::fstat (fd, &st) != 0)
        return fail ("writing the output failed", errno);
    const int closed = ::close (fd);
    fd = -1;
    if (closed != 0)
        return fail ("closing the output failed", errno);

    const auto from = temporary.getFullPathName().toStdString(), to = target.getFullPathName().toStdString();
    {
        const std::scoped_lock lock (placing);
        const Placed* other = replace ? placedAs (target, false) : nullptr;
        int e = other != nullptr ? EEXIST : replace ? (::rename (from.c_str(), to.c_str()) == 0 ? 0 : errno)
                                                    : renameWithoutReplacing (from.c_str(), to.c_str());
        if (e == EEXIST)
        {
            if (other == nullptr)
                other = placedAs (target, true);
            error = other != nullptr ? target.getFullPathName() + " is the same file as " + other->path
                                           + ", written by this run a moment ago (the file system does not tell the two names apart)"
                                     : target.getFullPathName() + " appeared while rendering and is left as it is (run again with --force to replace it)";
            discard();
            return false;
        }
        if (e != 0)
            return fail ("cannot move the output into place at " + target.getFullPathName(), e);
        placedFiles.push_back ({ st.st_dev, st.st_ino, target.getFullPathName() });
    }
    placed = true;
    releaseSlot (slot);
    slot = -1;
    syncFolder (target.getParentDirectory());
    return true;
}

void removeTemporariesOnSignals()
{
    // SIGPIPE too: a batch whose report is piped into a program that stops
    // reading early (head) ends there, but leaves no temporary file behind.
    constexpr int stopSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGPIPE };
    struct sigaction action = {};
    action.sa_handler = removeTemporariesAndStop;
    sigemptyset (&action.sa_mask);
    for (const int s : stopSignals)
        sigaddset (&action.sa_mask, s);
    for (const int s : stopSignals)
    {
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        struct sigaction old = {};
        if (::sigaction (s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction (s, &action, nullptr);
    }
    ::signal (SIGXFSZ, SIG_IGN);
}
