#include <gtest/gtest.h>

#include "ChildRun.h"
#include "HostedQuillet.h"
#include "StateLoadJob.h"

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace QuilletHosting;

/* States a host hands over that the framework's own code reads before or after the plug-in's
   board reader: the LV2 state string's base-64 size, the VST3 wrapper's trailer and its private
   tree, and board text whose attribute names make the framework decode bytes. Each load runs in a
   process of its own (a crash or abort there fails one row), on a thread with a main thread's
   8 MB stack and on one with 512 KB, and must leave the instance as it was, without a hang or
   memory out of all proportion to the state. */
namespace HostileStateTests
{
constexpr size_t stackSizes[] { (size_t) 8 << 20, (size_t) 512 << 10 };

/** A job runs for a second or so; past this it hangs. */
constexpr int jobBoundMs = 60000;

constexpr const char* privateDataIdentifier = "JUCEPrivateData";

/** Runs jobs, each in a process of its own, a few side by side, and reports how each ended. */
std::vector<ChildRun::Result> runJobs (const std::vector<std::pair<StateLoadJob, std::vector<juce::MemoryBlock>>>& jobs,
                                       int boundMs = jobBoundMs)
{
    constexpr size_t sideBySide = 4;
    std::vector<ChildRun::Result> results;
    for (size_t first = 0; first < jobs.size(); first += sideBySide)
    {
        std::vector<std::unique_ptr<juce::TemporaryFile>> files;
        std::vector<std::unique_ptr<ChildRun>> children;
        for (size_t i = first; i < juce::jmin (jobs.size(), first + sideBySide); ++i)
        {
            files.push_back (std::make_unique<juce::TemporaryFile> (".states"));
            auto arguments = jobs[i].first.toArguments (jobs[i].second, files.back()->getFile());
            arguments.insert (0, ChildRun::thisProgram());
            children.push_back (std::make_unique<ChildRun> (arguments));
        }
        for (auto& child : children)
            results.push_back (child->waitForExit (boundMs));
        for (auto& file : files)
            file->getFile().getSiblingFile (file->getFile().getFileName() + ".board").deleteFile();
    }
    return results;
}

juce::MemoryBlock bytesOf (const std::string& text)
{
    return { text.data(), text.size() };
}

juce::MemoryBlock concat (std::initializer_list<juce::MemoryBlock> parts)
{
    juce::MemoryBlock all;
    for (const auto& part : parts)
        all.append (part.getData(), part.getSize());
    return all;
}

juce::MemoryBlock int64Bytes (juce::int64 value)
{
    juce::MemoryOutputStream out;
    out.writeInt64 (value);
    return out.getMemoryBlock();
}

/** A board with no modules, as the plug-in's blob: 75 bytes. */
juce::MemoryBlock emptyBoardBlob()
{
    return makeStateBlob ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet><nodes/></Quillet>");
}

/** A VST3 component state: the plug-in's blob, then a trailer as the wrapper lays it out around
    the given private tree, with the given size where the tree's own size belongs. */
juce::MemoryBlock withTrailer (const juce::MemoryBlock& pluginBlob, const juce::MemoryBlock& privateTree, juce::int64 size)
{
    return concat ({ pluginBlob, int64Bytes (0), privateTree, int64Bytes (size), bytesOf (privateDataIdentifier) });
}

juce::MemoryBlock withTrailer (const juce::MemoryBlock& pluginBlob, const juce::MemoryBlock& privateTree)
{
    return withTrailer (pluginBlob, privateTree, (juce::int64) privateTree.getSize());
}

/** The wrapper's own private tree, holding the bypass as it writes it. */
juce::MemoryBlock wrapperTree (bool bypassed)
{
    const auto trailer = vst3WrapperTrailer (bypassed);
    const auto treeSize = trailer.getSize() - 8 - 8 - std::strlen (privateDataIdentifier);
    return { juce::addBytesToPointer (trailer.getData(), 8), treeSize };
}

/** Private trees written with the framework's stream calls, in forms its reader trusts. */
juce::MemoryBlock treeNestedLevels (int levels)
{
    juce::MemoryOutputStream out;
    for (int i = 0; i <= levels; ++i)
    {
        out.writeString ("a");
        out.writeCompressedInt (0);                   // properties
        out.writeCompressedInt (i < levels ? 1 : 0); // children
    }
    return out.getMemoryBlock();
}

juce::MemoryBlock treeWithCounts (int numProperties, int numChildren)
{
    juce::MemoryOutputStream out;
    out.writeString (privateDataIdentifier);
    out.writeCompressedInt (numProperties);
    out.writeString ("Bypass");
    out.writeCompressedInt (1);
    out.writeByte (3); // false
    out.writeCompressedInt (numChildren);
    out.writeString ("a");
    out.writeCompressedInt (0);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

/** The tree holding a bypass whose value is written by the given function. */
juce::MemoryBlock treeWithBypassValue (const std::function<void (juce::MemoryOutputStream&)>& writeValue)
{
    juce::MemoryOutputStream out;
    out.writeString (privateDataIdentifier);
    out.writeCompressedInt (1);
    out.writeString ("Bypass");
    writeValue (out);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

constexpr juce::uint8 varArray = 7, varBinary = 8;

struct BadState
{
    const char* name;
    Format format;
    StateLoadJob::Delivery delivery;
    std::function<juce::MemoryBlock()> bytes;
};

void PrintTo (const BadState& row, std::ostream* os)
{
    *os << row.name;
}

constexpr auto lv2String = StateLoadJob::Delivery::lv2String;
constexpr auto pluginBytes = StateLoadJob::Delivery::pluginBytes;

BadState lv2StateString (const char* name, const char* text)
{
    return { name, Format::lv2, lv2String, [text] { return bytesOf (text); } };
}

/** The empty board's blob with the wrapper's trailer whose size is replaced. */
BadState vst3TrailerSize (const char* name, std::function<juce::int64 (juce::int64 stateSize)> size)
{
    return { name, Format::vst3, pluginBytes, [size]
    {
        const auto tree = wrapperTree (false);
        const auto stateSize = (juce::int64) withTrailer (emptyBoardBlob(), tree).getSize();
        return withTrailer (emptyBoardBlob(), tree, size (stateSize));
    } };
}

BadState vst3PrivateTree (const char* name, std::function<juce::MemoryBlock()> tree)
{
    return { name, Format::vst3, pluginBytes, [tree] { return withTrailer (emptyBoardBlob(), tree()); } };
}

BadState boardText (const char* name, Format format, const char* attribute)
{
    return { name, format, pluginBytes, [attribute]
    {
        return makeStateBlob (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Quillet ") + attribute + "><nodes/></Quillet>");
    } };
}

std::vector<BadState> badStates()
{
    return {
        // LV2: the number before the dot is the size the framework allocates.
        lv2StateString ("Lv2SizeMinusOne", "-1.ABCD"),
        lv2StateString ("Lv2Size2GB", "2000000000.ABCD"),
        lv2StateString ("Lv2SizeMostNegative", "-2147483648.ABCD"),
        lv2StateString ("Lv2SizeOfTenDigitsThatWrapNegative", "4294967295.ABCD"),
        lv2StateString ("Lv2SizeOfMoreDigitsThanAnIntHolds", "99999999999.ABCD"),
        lv2StateString ("Lv2SizeAfterSpaces", "   2000000000.ABCD"),
        lv2StateString ("Lv2SizeFollowedByNonDigits", "2000000000x.ABCD"),
        lv2StateString ("Lv2SizeFarBeyondItsCharacters", "1500000000.QUJDRA"),

        // VST3: the trailer's size, checked against nothing.
        { "Vst3Of98BytesWithSize0x7fff0000", Format::vst3, pluginBytes,
          [] { return concat ({ emptyBoardBlob(), int64Bytes (0x7fff0000), bytesOf (privateDataIdentifier) }); } },
        vst3TrailerSize ("Vst3TrailerSize0x7fff0000", [] (juce::int64) { return (juce::int64) 0x7fff0000; }),
        vst3TrailerSize ("Vst3TrailerSizeOneBeyondTheState", [] (juce::int64 stateSize) { return stateSize + 1; }),
        vst3TrailerSize ("Vst3TrailerSizeWithHighBitsSet", [] (juce::int64 stateSize) { return ((juce::int64) 1 << 32) + stateSize / 2; }),
        vst3TrailerSize ("Vst3TrailerSizeMinusOne", [] (juce::int64) { return (juce::int64) -1; }),
        vst3TrailerSize ("Vst3TrailerSizeMostNegative", [] (juce::int64) { return std::numeric_limits<juce::int64>::min(); }),
        vst3TrailerSize ("Vst3TrailerSizeLargest", [] (juce::int64) { return std::numeric_limits<juce::int64>::max(); }),

        // VST3: the private tree, read recursively and trusting its counts.
        vst3PrivateTree ("Vst3PrivateTree200000LevelsDeep", [] { return treeNestedLevels (200000); }),
        vst3PrivateTree ("Vst3PrivateTreeOfHugeChildCount", [] { return treeWithCounts (1, 0x7fffffff); }),
        vst3PrivateTree ("Vst3PrivateTreeOfHugePropertyCount", [] { return treeWithCounts (0x7fffffff, 1); }),
        vst3PrivateTree ("Vst3PrivateTreeOfHugeBinaryBypass", []
        {
            return treeWithBypassValue ([] (juce::MemoryOutputStream& out)
            {
                out.writeCompressedInt (0x7fffffff);
                out.writeByte ((char) varBinary);
                out.writeInt (0);
            });
        }),
        vst3PrivateTree ("Vst3PrivateTreeOfBypassInArrays200000Deep", []
        {
            return treeWithBypassValue ([] (juce::MemoryOutputStream& out)
            {
                for (int i = 0; i < 200000; ++i)
                {
                    out.writeCompressedInt (3);
                    out.writeByte ((char) varArray);
                    out.writeCompressedInt (1);
                }
                out.writeCompressedInt (1);
                out.writeByte (3);
            });
        }),
        vst3PrivateTree ("Vst3PrivateTreeOfBypassArrayOfHugeCount", []
        {
            return treeWithBypassValue ([] (juce::MemoryOutputStream& out)
            {
                out.writeCompressedInt (6);
                out.writeByte ((char) varArray);
                out.writeCompressedInt (0x7fffffff);
            });
        }),

        // Board text: an attribute whose name tells the framework to decode bytes of a size.
        boardText ("Vst3BoardOfBase64AttributeSizedMinusOne", Format::vst3, "base64:x=\"-1.\""),
        boardText ("Lv2BoardOfBase64AttributeSizedMinusOne", Format::lv2, "base64:x=\"-1.\""),
        boardText ("Vst3BoardOfBase64AttributeSized100MB", Format::vst3, "base64:x=\"100000000.\""),
        boardText ("Lv2BoardOfBase64AttributeSized100MB", Format::lv2, "base64:x=\"100000000.\""),
    };
}

class QuilletHostingBadStates : public ::testing::TestWithParam<BadState>
{
};

TEST_P (QuilletHostingBadStates, AreRefusedOnLargeAndSmallStacksAndTheBoardKept)
{
    const auto& row = GetParam();
    const auto state = row.bytes();
    std::vector<std::pair<StateLoadJob, std::vector<juce::MemoryBlock>>> jobs;
    for (auto stackBytes : stackSizes)
    {
        StateLoadJob job;
        job.format = row.format;
        job.delivery = row.delivery;
        job.stackBytes = stackBytes;
        job.bypass = StateLoadJob::Bypass::asBefore;
        jobs.push_back ({ job, { state } });
    }
    const auto results = runJobs (jobs);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE (results[i].exitedCleanly()) << row.name << " (" << state.getSize() << " bytes) on a stack of "
                                                  << (jobs[i].first.stackBytes >> 10) << " KB: the load " << results[i].describe();
}

INSTANTIATE_TEST_SUITE_P (Rows, QuilletHostingBadStates, ::testing::ValuesIn (badStates()),
                          [] (const ::testing::TestParamInfo<BadState>& row) { return std::string (row.param.name); });

//==============================================================================
TEST (QuilletHostingStates, Vst3StateWithTheWrappersOwnTrailerLoadsTheBoardAndItsBypass)
{
    // The trailer built here is byte for byte what the wrapper writes, bypass on and off.
    Host host (Format::vst3);
    ASSERT_TRUE (host.getError().isEmpty()) << host.getError();
    juce::String message;
    auto instance = host.createInstance (48000.0, 512, message);
    ASSERT_NE (instance, nullptr) << message;
    ASSERT_TRUE (host.setPluginState (*instance, makeStateBlob (oneGainBoard())).isEmpty());
    const auto blob = pluginBlobOf (*instance, Format::vst3);
    for (bool bypassed : { true, false })
    {
        setWrapperBypass (*instance, bypassed);
        EXPECT_EQ (savedPluginBytes (*instance, Format::vst3), concat ({ blob, vst3WrapperTrailer (bypassed) }))
            << "bypass " << bypassed;
    }

    // An instance holding another board, bypassed the other way, takes the board and the bypass.
    std::vector<std::pair<StateLoadJob, std::vector<juce::MemoryBlock>>> jobs;
    for (bool bypassed : { true, false })
        for (auto stackBytes : stackSizes)
        {
            StateLoadJob job;
            job.format = Format::vst3;
            job.stackBytes = stackBytes;
            job.expectedBoard = oneGainBoard();
            job.bypass = bypassed ? StateLoadJob::Bypass::on : StateLoadJob::Bypass::off;
            jobs.push_back ({ job, { concat ({ makeStateBlob (oneGainBoard()), vst3WrapperTrailer (bypassed) }) } });
        }
    const auto results = runJobs (jobs);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE (results[i].exitedCleanly()) << "bypass " << (jobs[i].first.bypass == StateLoadJob::Bypass::on ? "on" : "off")
                                                  << ", stack of " << (jobs[i].first.stackBytes >> 10) << " KB: the load "
                                                  << results[i].describe();
}

TEST (QuilletHostingStates, BoardsSavedByEachFormatLoadThroughEveryFormat)
{
    // What each format's host saves for an instance holding a board.
    juce::MemoryBlock vst3Saved, lv2Blob;
    juce::String lv2Saved;
    for (auto format : { Format::vst3, Format::lv2 })
    {
        Host host (format);
        ASSERT_TRUE (host.getError().isEmpty()) << host.getError();
        juce::String message;
        auto instance = host.createInstance (48000.0, 512, message);
        ASSERT_NE (instance, nullptr) << message;
        ASSERT_TRUE (host.setPluginState (*instance, makeStateBlob (oneGainBoard())).isEmpty());
        if (format == Format::vst3)
            vst3Saved = savedPluginBytes (*instance, format);
        else
        {
            lv2Saved = Host::getLv2StateString (*instance);
            lv2Blob = pluginBlobOf (*instance, format);
        }
    }
    ASSERT_GT (vst3Saved.getSize(), 100u);
    ASSERT_TRUE (lv2Saved.isNotEmpty());
    juce::MemoryBlock vst3Blob (vst3Saved);
    vst3Blob.setSize (lv2Blob.getSize()); // the same blob, without the wrapper's trailer

    struct Reload
    {
        const char* what;
        Format format;
        StateLoadJob::Delivery delivery;
        juce::MemoryBlock state;
        StateLoadJob::Bypass bypass;
    };
    const Reload reloads[] {
        { "the VST3's state through the VST3", Format::vst3, pluginBytes, vst3Saved, StateLoadJob::Bypass::off },
        { "the VST3's blob through the LV2", Format::lv2, pluginBytes, vst3Blob, StateLoadJob::Bypass::asBefore },
        { "the LV2's state string through the LV2", Format::lv2, lv2String, bytesOf (lv2Saved.toStdString()), StateLoadJob::Bypass::asBefore },
        { "the LV2's blob through the VST3", Format::vst3, pluginBytes, lv2Blob, StateLoadJob::Bypass::asBefore },
    };
    std::vector<std::pair<StateLoadJob, std::vector<juce::MemoryBlock>>> jobs;
    for (const auto& reload : reloads)
        for (auto stackBytes : stackSizes)
        {
            StateLoadJob job;
            job.format = reload.format;
            job.delivery = reload.delivery;
            job.stackBytes = stackBytes;
            job.expectedBoard = oneGainBoard();
            job.bypass = reload.bypass;
            jobs.push_back ({ job, { reload.state } });
        }
    const auto results = runJobs (jobs);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE (results[i].exitedCleanly()) << reloads[i / std::size (stackSizes)].what << ", stack of "
                                                  << (jobs[i].first.stackBytes >> 10) << " KB: the load " << results[i].describe();
}

//==============================================================================
/** Random forms of what the framework reads, from a fixed seed. */
class HostileBytes
{
public:
    explicit HostileBytes (std::uint32_t seed) : random (seed) {}

    int below (int n) { return std::uniform_int_distribution<int> (0, n - 1) (random); }
    bool chance (int percent) { return below (100) < percent; }

    /** A count as the framework's stream holds it: mostly small, sometimes huge or negative. */
    int count()
    {
        switch (below (10))
        {
            case 0: return 0x7fffffff;
            case 1: return -1 - below (1000);
            case 2: return (int) (random() >> 1);
            case 3: return -(int) (random() >> 1);
            case 4: return 1 << (8 + below (23));
            default: return below (4);
        }
    }

    juce::MemoryBlock randomBytes (int maxLength)
    {
        juce::MemoryBlock bytes ((size_t) below (maxLength + 1));
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = (char) below (256);
        return bytes;
    }

    void writeName (juce::MemoryOutputStream& out)
    {
        const char* names[] { "Bypass", "JUCEPrivateData", "", "a" };
        if (chance (80))
            out.writeString (names[below (4)]);
        else
        {
            const auto name = randomBytes (12); // maybe unterminated
            out.write (name.getData(), name.getSize());
        }
    }

    void writeValue (juce::MemoryOutputStream& out, int depth)
    {
        const auto marker = below (11);
        out.writeCompressedInt (chance (70) ? 1 + below (9) : count());
        out.writeByte ((char) marker);
        if (marker == varArray && depth < 4)
        {
            const auto n = count();
            out.writeCompressedInt (n);
            for (int i = 0; i < juce::jmin (n, 2); ++i)
                writeValue (out, depth + 1);
        }
        else
        {
            const auto payload = randomBytes (16);
            out.write (payload.getData(), payload.getSize());
        }
    }

    void writeTree (juce::MemoryOutputStream& out, int depth)
    {
        writeName (out);
        const auto numProperties = count();
        out.writeCompressedInt (numProperties);
        for (int i = 0; i < juce::jmin (numProperties, 3); ++i)
        {
            writeName (out);
            writeValue (out, 0);
        }
        const auto numChildren = count();
        out.writeCompressedInt (numChildren);
        if (depth < 6)
            for (int i = 0; i < juce::jmin (numChildren, 2); ++i)
                writeTree (out, depth + 1);
    }

    /** A private tree: the wrapper's own, random bytes, random records, or a deep chain. */
    juce::MemoryBlock privateTree()
    {
        switch (below (8))
        {
            case 0: return wrapperTree (chance (50));
            case 1: return randomBytes (64);
            case 2: return treeNestedLevels (1000 * (1 + below (250)));
            default:
            {
                juce::MemoryOutputStream out;
                writeTree (out, 0);
                auto tree = out.getMemoryBlock();
                if (chance (30)) // cut short
                    tree.setSize ((size_t) below ((int) tree.getSize() + 1));
                return tree;
            }
        }
    }

    /** The board the instance already holds, then a trailer of random parts and size. */
    juce::MemoryBlock vst3State (bool randomSize)
    {
        const auto blob = makeStateBlob (twoGainBoard());
        const auto tree = privateTree();
        const auto zero = chance (80) ? int64Bytes (0) : randomBytes (8);
        const auto exact = (juce::int64) tree.getSize();
        const auto total = (juce::int64) (blob.getSize() + zero.getSize() + tree.getSize() + 23);
        juce::int64 size = exact;
        if (randomSize)
        {
            switch (below (9))
            {
                case 0: size = exact + below (61) - 30; break;
                case 1: size = total + below (61) - 30; break;
                case 2: size = (juce::int64) below ((int) total * 2 + 1); break;
                case 3: size = -1 - below (100); break;
                case 4: size = std::numeric_limits<juce::int64>::min() + below (100); break;
                case 5: size = std::numeric_limits<juce::int64>::max() - below (100); break;
                case 6: size = ((juce::int64) (1 + below (1000)) << 32) + exact; break;
                case 7: size = (juce::int64) (((juce::uint64) random() << 32) | random()); break;
                default: size = 0x7fff0000; break;
            }
        }
        auto identifier = bytesOf (privateDataIdentifier);
        if (chance (10))
            identifier[(size_t) below ((int) identifier.getSize())] ^= (char) (1 + below (255));
        return concat ({ blob, zero, tree, int64Bytes (size), identifier });
    }

    /** An LV2 state string: a size of random sign, digits and neighbours, then base-64 text. */
    juce::MemoryBlock lv2StateString()
    {
        static constexpr const char* base64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string payload;
        const auto payloadLength = below (300);
        for (int i = 0; i < payloadLength; ++i)
            payload += chance (97) ? base64[below (64)] : "!~-.=x "[below (7)];

        std::string size;
        const char* prefixes[] { "", "", "", "-", "+", " ", "\t-", "0", "-0" };
        size += prefixes[below ((int) std::size (prefixes))];
        if (chance (30))
            size += std::to_string (payloadLength * 3 / 4 + below (5) - 2);
        else
        {
            const auto digits = below (23);
            for (int i = 0; i < digits; ++i)
                size += (char) ('0' + below (10));
        }
        if (chance (15))
            size.insert ((size_t) below ((int) size.size() + 1), 1, "x -e."[below (5)]);

        const auto dot = below (10);
        return bytesOf (size + (dot == 0 ? "" : dot == 1 ? ".." : ".") + payload);
    }

private:
    std::mt19937 random;
};

TEST (QuilletHostingStates, SeededFuzzOfTrailersPrivateTreesAndStateStringsNeitherCrashesNorHangsNorGrows)
{
    // A few hundred random forms, in batches of a process each, on both stack sizes. The VST3
    // states carry the board the instance holds, so whichever way they are read it stays.
    HostileBytes bytes (20261216);
    constexpr int batchSize = 25, batchesPerKind = 4;
    std::vector<std::pair<StateLoadJob, std::vector<juce::MemoryBlock>>> jobs;
    for (int kind = 0; kind < 3; ++kind)
        for (int batch = 0; batch < batchesPerKind; ++batch)
        {
            StateLoadJob job;
            job.format = kind == 2 ? Format::lv2 : Format::vst3;
            job.delivery = kind == 2 ? lv2String : pluginBytes;
            job.stackBytes = stackSizes[batch % 2];
            job.bypass = StateLoadJob::Bypass::any; // the wrapper's own tree may set it
            std::vector<juce::MemoryBlock> states;
            for (int n = 0; n < batchSize; ++n)
                states.push_back (kind == 0 ? bytes.vst3State (true) : kind == 1 ? bytes.vst3State (false) : bytes.lv2StateString());
            jobs.push_back ({ job, states });
        }

    const char* kinds[] { "VST3 trailers", "VST3 private trees", "LV2 state strings" };
    const auto results = runJobs (jobs, 3 * jobBoundMs);
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_TRUE (results[i].exitedCleanly()) << kinds[i / batchesPerKind] << ", batch " << i % batchesPerKind << " (stack of "
                                                  << (jobs[i].first.stackBytes >> 10) << " KB): the batch " << results[i].describe();
}
} // namespace HostileStateTests
