/*
 * Runs a hosted instance through a series of saved states in a process of its own and reports how
 * it took each one. toArguments writes the states to a file as length-prefixed records and the
 * expected board to a file beside it, then returns the job as text arguments. run reads six
 * arguments back and sets up an instance holding two gain modules. It hands over each state on a
 * thread with the requested stack while it keeps serving the message loop. After each state it
 * compares the instance's saved blob, bypass and memory growth with what was expected, and returns
 * 0 or the first failure code.
 */
#include "StateLoadJob.h"

#include <cstdio>
#include <cstring>
#include <atomic>
#include <functional>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace QuilletHosting;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** Beyond what it held after setting up, a job may grow by this much plus a small multiple of the
    largest state, in resident memory and (as a hard limit) in address space. */
constexpr size_t residentSlack = (size_t) 64 << 20;
// Added to the address space measured just before loading. The sum becomes both the soft and the
// hard RLIMIT_AS, so a state that makes the process reserve far more gets a failed allocation.
constexpr size_t addressSpaceSlack = (size_t) 512 << 20;
// Per byte of a state: a largest state of 1 MB raises the address-space limit by 8 MB, and a 1 MB
// state may grow resident memory by 64 MB plus 8 MB.
constexpr size_t perStateByte = 8;

/** Runs work on a thread of its own with the given stack, as a host's thread: an exception that
    leaves the work ends the process, as it does in a host written in C (the framework's own
    threads would catch it). Returns once the thread has started. */
class LoadingThread
{
public:
    LoadingThread (size_t stackBytes, std::function<void()> work) : job (std::move (work))
    {
        pthread_attr_t attributes;
        pthread_attr_init (&attributes);
        pthread_attr_setstacksize (&attributes, stackBytes);
        // If creation fails, the destructor skips the join and didStart reports false, which run
        // turns into deliveryFailed.
        started = pthread_create (&thread, &attributes, &LoadingThread::entry, this) == 0;
        pthread_attr_destroy (&attributes);
        // Only a thread that never started is marked here: one that did may already have finished.
        if (! started)
            finished = true;
    }

    ~LoadingThread()
    {
        // Joining keeps this object and the job's captured references alive until the thread has
        // returned.
        if (started)
            pthread_join (thread, nullptr);
    }

    bool didStart() const noexcept { return started; }
    bool isRunning() const noexcept { return ! finished.load(); }

private:
    static void* entry (void* self)
    {
        auto& loader = *static_cast<LoadingThread*> (self);
        loader.job();
        // Set only after the job returns. Once isRunning reads false, whatever the job wrote, such
        // as the error string run reads, is visible to the caller.
        loader.finished = true;
        return nullptr;
    }

    std::function<void()> job;
    pthread_t thread {};
    bool started = false;
    std::atomic<bool> finished { false };
};

void report (const juce::String& text)
{
    // Flushed at once, so each line is out before a later state can end the process.
    std::printf ("%s\n", text.toRawUTF8());
    std::fflush (stdout);
}

/** The board text a blob holds, for a message. */
juce::String boardTextOf (const juce::MemoryBlock& blob)
{
    const auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    // Cut to 600 characters so a large board does not flood the report.
    return xml == nullptr ? "(" + juce::String ((int) blob.getSize()) + " bytes that are no board)"
                          : xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()).substring (0, 600);
}

void settle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}

size_t peakResidentBytes()
{
    struct rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    // ru_maxrss is the peak in kilobytes on Linux, so this value never falls and the growth run
    // subtracts cannot wrap below zero.
    return (size_t) usage.ru_maxrss * 1024;
}

size_t addressSpaceBytes()
{
    size_t pages = 0;
    if (auto* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%zu", &pages) != 1)
            pages = 0;
        std::fclose (statm);
    }
    // The first field of /proc/self/statm is the total program size in pages. An unreadable file
    // gives 0, which leaves the later limit at just the slack plus the per-state share.
    return pages * (size_t) sysconf (_SC_PAGESIZE);
}

/** The bypass the VST3 wrapper keeps in its trailer of the instance's saved state. */
std::optional<bool> wrapperBypassOf (juce::AudioPluginInstance& instance)
{
    static constexpr const char* identifier = "JUCEPrivateData";
    const auto bytes = savedPluginBytes (instance, Format::vst3);
    const auto idLength = std::strlen (identifier);
    // The saved bytes end with the identifier. Before it sits an 8-byte little-endian length, and
    // before that the tree of that length. Anything shorter than the identifier plus the length
    // field holds no trailer.
    if (bytes.getSize() < idLength + 8 || std::memcmp (juce::addBytesToPointer (bytes.getData(), bytes.getSize() - idLength), identifier, idLength) != 0)
        return std::nullopt;
    const auto treeEnd = bytes.getSize() - idLength - 8;
    const auto treeSize = (size_t) juce::ByteOrder::littleEndianInt64 (juce::addBytesToPointer (bytes.getData(), treeEnd));
    // A larger size would start reading before the blob. For example, 100 bytes give treeEnd 100 -
    // 15 - 8 = 77, so treeSize may be 1 to 77.
    if (treeSize == 0 || treeSize > treeEnd)
        return std::nullopt;
    const auto tree = juce::ValueTree::readFromData (juce::addBytesToPointer (bytes.getData(), treeEnd - treeSize), treeSize);
    if (! tree.hasProperty ("Bypass"))
        return std::nullopt;
    return (bool) tree.getProperty ("Bypass");
}

/** The hosted instance's bypass, as its parameter shows it and (VST3) as the wrapper saves it. */
juce::String bypassOf (juce::AudioPluginInstance& instance, Format format)
{
    auto* parameter = instance.getBypassParameter();
    juce::String text ("parameter ");
    // The whole text is compared with run's expected string, so both must use exactly this
    // wording.
    text << (parameter == nullptr ? juce::String ("none") : juce::String (parameter->getValue()));
    if (format == Format::vst3)
    {
        const auto saved = wrapperBypassOf (instance);
        text << ", saved " << (saved ? (*saved ? "on" : "off") : "nothing");
    }
    return text;
}

std::vector<juce::MemoryBlock> readStates (const juce::File& file)
{
    juce::MemoryBlock all;
    file.loadFileAsData (all);
    std::vector<juce::MemoryBlock> states;
    size_t at = 0;
    // Each state is preceded by a 4-byte little-endian length, as toArguments writes it.
    while (at + 4 <= all.getSize())
    {
        const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (all.getData(), at));
        at += 4;
        // A length running past the end stops reading, which drops the truncated record and
        // anything after it.
        if (length > all.getSize() - at)
            break;
        states.emplace_back (juce::addBytesToPointer (all.getData(), at), length);
        at += length;
    }
    return states;
}
} // namespace

juce::StringArray StateLoadJob::toArguments (const std::vector<juce::MemoryBlock>& states, const juce::File& statesFile) const
{
    juce::MemoryOutputStream out;
    for (const auto& state : states)
    {
        out.writeInt ((int) state.getSize());
        out.write (state.getData(), state.getSize());
    }
    statesFile.replaceWithData (out.getData(), out.getDataSize());

    const auto boardFile = statesFile.getSiblingFile (statesFile.getFileName() + ".board");
    if (expectedBoard.isNotEmpty())
        boardFile.replaceWithText (expectedBoard);

    // Indexed by the Bypass value, so this order must match the enumeration and the list run
    // searches.
    const char* bypassNames[] { "asBefore", "on", "off", "any" };
    return { flag,
             formatName (format),
             delivery == Delivery::lv2String ? "lv2String" : "pluginBytes",
             juce::String ((juce::int64) stackBytes),
             statesFile.getFullPathName(),
             expectedBoard.isNotEmpty() ? boardFile.getFullPathName() : juce::String ("-"),
             bypassNames[(int) bypass] };
}

int StateLoadJob::run (const juce::StringArray& arguments)
{
    // In order: format, delivery, stack size, states file, board file or "-", and bypass name.
    if (arguments.size() != 6)
    {
        report ("a state load job takes 6 arguments");
        return setUpFailed;
    }
    StateLoadJob job;
    // Only the exact text "LV2" selects LV2; any other value means VST3.
    job.format = arguments[0] == "LV2" ? Format::lv2 : Format::vst3;
    job.delivery = arguments[1] == "lv2String" ? Delivery::lv2String : Delivery::pluginBytes;
    job.stackBytes = (size_t) arguments[2].getLargeIntValue();
    const auto states = readStates (juce::File (arguments[3]));
    if (arguments[4] != "-")
        job.expectedBoard = juce::File (arguments[4]).loadFileAsString();
    const juce::StringArray bypassNames { "asBefore", "on", "off", "any" };
    // An unknown name gives indexOf -1, which jmax turns into asBefore.
    job.bypass = (Bypass) juce::jmax (0, bypassNames.indexOf (arguments[5]));

    Host host (job.format);
    juce::String message;
    auto instance = host.createInstance (sampleRate, blockSize, message);
    if (instance == nullptr)
    {
        report ("no instance: " + message);
        return setUpFailed;
    }

    // The instance holds two gain modules, with the wrapper's bypass the other way round from
    // what the states are to set (on when they are to leave it).
    message = host.setPluginState (*instance, makeStateBlob (twoGainBoard()));
    settle();
    // For asBefore and off the wrapper bypass is set on; for on it is set off. A state that sets
    // the bypass must therefore visibly change it. With any, the bypass is neither touched nor
    // checked.
    if (job.format == Format::vst3 && job.bypass != Bypass::any)
        setWrapperBypass (*instance, job.bypass != Bypass::on);
    const auto boardBefore = pluginBlobOf (*instance, job.format);
    const auto bypassBefore = bypassOf (*instance, job.format);
    if (message.isNotEmpty() || ! boardTextOf (boardBefore).contains ("<Gain"))
    {
        report ("the instance did not take the board of two gain modules: " + message + "\n" + boardTextOf (boardBefore));
        return setUpFailed;
    }

    // Without an expected board, a state must leave the two-gain board byte for byte as it was.
    // With one, the reference is what a fresh instance saves after loading that board.
    auto expectedBlob = boardBefore;
    if (job.expectedBoard.isNotEmpty())
    {
        auto reference = host.createInstance (sampleRate, blockSize, message);
        if (reference == nullptr || host.setPluginState (*reference, makeStateBlob (job.expectedBoard)).isNotEmpty())
        {
            report ("no reference instance: " + message);
            return setUpFailed;
        }
        settle();
        expectedBlob = pluginBlobOf (*reference, job.format);
    }
    juce::String expectedBypass = bypassBefore;
    // Only VST3 with on or off expects a new bypass; every other case expects the text read before
    // loading.
    if (job.format == Format::vst3 && (job.bypass == Bypass::on || job.bypass == Bypass::off))
        expectedBypass = juce::String ("parameter ") + (job.bypass == Bypass::on ? "1" : "0") + ", saved " + (job.bypass == Bypass::on ? "on" : "off");

    // Whatever a state asks for, the process may not grow far beyond what it holds now.
    size_t largest = 0;
    for (const auto& state : states)
        largest = juce::jmax (largest, state.getSize());
    const auto residentBefore = peakResidentBytes();
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = addressSpaceBytes() + addressSpaceSlack + perStateByte * largest;
    // An unprivileged process cannot raise a lowered hard limit again, so this holds for the rest
    // of the process, including every loading thread.
    setrlimit (RLIMIT_AS, &limit);

    for (size_t n = 0; n < states.size(); ++n)
    {
        const auto& state = states[n];
        juce::String caseName ("state ");
        caseName << (int) n << " (" << (int) state.getSize() << " bytes)";
        report (caseName + ": handing it over");

        juce::String error;
        // error is written on the loading thread and read here only after isRunning has turned
        // false.
        LoadingThread thread (job.stackBytes, [&]
        {
            error = job.delivery == Delivery::lv2String
                        ? host.setLv2StateString (*instance, juce::String::fromUTF8 ((const char*) state.getData(), (int) state.getSize()))
                        : host.setPluginState (*instance, state);
        });
        if (! thread.didStart())
        {
            report (caseName + ": no thread with a stack of " + juce::String ((juce::int64) job.stackBytes) + " bytes");
            return deliveryFailed;
        }
        // The VST3 host takes the message thread's lock from the loading thread: keep serving it.
        while (thread.isRunning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        // Delivers what the load queued for the message thread before the saved board is read.
        settle();
        if (error.isNotEmpty())
        {
            report (caseName + ": " + error);
            return deliveryFailed;
        }

        const auto board = pluginBlobOf (*instance, job.format);
        if (board != expectedBlob)
        {
            report (caseName + ": the instance holds another board than it should:\n" + boardTextOf (board)
                    + "\nexpected:\n" + boardTextOf (expectedBlob));
            return wrongBoard;
        }
        if (job.bypass != Bypass::any)
        {
            const auto bypass = bypassOf (*instance, job.format);
            if (bypass != expectedBypass)
            {
                report (caseName + ": the bypass is " + bypass + ", expected " + expectedBypass);
                return wrongBypass;
            }
        }
        // Measured from peak resident memory, so growth caused by an earlier state also counts
        // against each later one.
        const auto grown = peakResidentBytes() - residentBefore;
        // For example, a 1000-byte state allows growth of 64 MB plus 8000 bytes.
        if (grown > residentSlack + perStateByte * state.getSize())
        {
            report (caseName + ": the process grew by " + juce::String ((juce::int64) (grown >> 20)) + " MB");
            return grewTooMuch;
        }
    }
    report ("all states handled");
    return 0;
}
