/*
 * Checks that loading saved state through setStateInformation either refuses damaged bytes
 * outright or keeps every parameter inside its range. Loaded prepares a processor at startValues
 * by loading one saved state, then each case loads crafted bytes and checks either that both
 * values and saved bytes are unchanged, or that each value lies in its range. The helpers build
 * streams with StateBytes, so damage can be placed at an exact byte. The last two tests drive
 * StateGuard::isCompleteTree directly: JUCE writes random ValueTrees, and each whole stream must
 * pass while each shorter prefix must fail, with separate checks at the depth and item limits.
 */
#include "PluginProcessor.h"
#include "StateBytes.h"
#include "StateGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

// Saved state arrives from project files, which may be truncated, corrupted or crafted.
namespace
{
// The order here fixes the meaning of each index in Values, startValues and startValuesWith, so
// all four must stay in the same order.
const char* const parameterIds[] = { Params::gainId, Params::ceilingId, Params::releaseId, Params::bypassId };

using Values = std::array<float, 4>; // gain, ceiling, release, bypass
using Bytes = std::vector<unsigned char>;

// Where every case starts from: nothing at its default, so that "unchanged" is visible.
constexpr Values startValues { 5.0f, -2.0f, 300.0f, 1.0f };

// Reads the raw atomics, which hold plain parameter units rather than the normalised 0..1 form, so
// results compare directly with startValues.
Values valuesOf (VornProcessor& processor)
{
    Values values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = processor.apvts.getRawParameterValue (parameterIds[i])->load();
    return values;
}

// Copies the saved block into a vector so whole states can be compared byte for byte with
// EXPECT_EQ.
Bytes saveState (VornProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* begin = static_cast<const unsigned char*> (block.getData());
    return { begin, begin + block.getSize() };
}

/** A processor at startValues that has already loaded one state, as after opening a project. */
struct Loaded
{
    // The start values are saved from a separate processor and then loaded, so the processor under
    // test has already gone through setStateInformation once, and `original` holds the exact bytes
    // a refused load must leave in place.
    Loaded()
    {
        VornProcessor source;
        for (std::size_t i = 0; i < startValues.size(); ++i)
        {
            auto* p = source.apvts.getParameter (parameterIds[i]);
            // setValueNotifyingHost takes a normalised value, so each plain value is first mapped
            // through the parameter's own range.
            p->setValueNotifyingHost (p->convertTo0to1 (startValues[i]));
        }
        original = saveState (source);
        load (original);
    }

    void load (const Bytes& bytes) { processor.setStateInformation (bytes.data(), static_cast<int> (bytes.size())); }

    void expectUnchanged()
    {
        // Values alone could still match if a load replaced the tree with one holding the same
        // numbers, so the saved bytes are compared as well.
        EXPECT_EQ (valuesOf (processor), startValues);
        EXPECT_EQ (saveState (processor), original) << "the state tree itself was not replaced";
    }

    void expectEveryValueInRange()
    {
        for (const auto* id : parameterIds)
        {
            const float value = processor.apvts.getRawParameterValue (id)->load();
            const auto& range = processor.apvts.getParameter (id)->getNormalisableRange();
            // Both bounds are inclusive, and a NaN fails both comparisons, so a NaN that got
            // through would be reported here.
            EXPECT_TRUE (value >= range.start && value <= range.end) << id << " = " << value;
        }
    }

    VornProcessor processor;
    Bytes original;
};

// A root with one "PARAM" child whose "value" is given as raw stream bytes.
Bytes oneParam (const char* id, const StateBytes& value)
{
    StateBytes b;
    // The root has no properties and one child; "PARAM" has two properties, "id" as text and
    // "value" whose bytes are spliced in unchanged, and the closing count gives "PARAM" no
    // children.
    b.text ("PARAMETERS").count (0).count (1).text ("PARAM").count (2).text ("id").stringValue (id).text ("value");
    b.bytes.insert (b.bytes.end(), value.bytes.begin(), value.bytes.end());
    return b.count (0).bytes;
}

// A root with one "PARAM" child whose "id" is given as raw stream bytes, and a value of 20.
Bytes childWithId (const StateBytes& id)
{
    StateBytes b;
    // Same layout as oneParam, except that the id bytes are raw and the value is fixed; cases
    // expecting startValues show that the value of 20 was never applied.
    b.text ("PARAMETERS").count (0).count (1).text ("PARAM").count (2).text ("id");
    b.bytes.insert (b.bytes.end(), id.bytes.begin(), id.bytes.end());
    return b.text ("value").doubleValue (20.0).count (0).bytes;
}

Values startValuesWith (std::size_t index, float value)
{
    auto values = startValues;
    values[index] = value;
    return values;
}

// Trees nested `levels` deep: each holds one child, the innermost none.
Bytes nestedTrees (int levels)
{
    // Each outer level is a tree of type "a" with no properties and one child, and the innermost
    // has no children, so levels = 3 gives exactly three trees.
    StateBytes b;
    for (int i = 1; i < levels; ++i)
        b.text ("a").count (0).count (1);
    return b.text ("a").count (0).count (0).bytes;
}

// A root with one property holding arrays nested `levels` deep.
Bytes nestedArrays (int levels)
{
    StateBytes b;
    // Each pass opens one more array holding one element; after the loop, the first zero count is
    // the innermost element with no value and the second gives the root no children.
    b.text ("PARAMETERS").count (1).text ("list");
    for (int i = 0; i < levels; ++i)
        b.count (1).raw ({ 7 }).count (1);
    return b.count (0).count (0).bytes;
}

constexpr std::initializer_list<unsigned char> largestCount { 4, 0xff, 0xff, 0xff, 0x7f }; // 2^31 - 1
} // namespace

// Each of these would, without the check before the framework's reader, make it reserve or
// allocate gigabytes, loop 2^31 times, or recurse until the stack overflows; now each is refused
// at once and changes nothing.
TEST (StateBadInput, UnreadableBytesChangeNothing)
{
    // Each case pairs a name for SCOPED_TRACE with the bytes; every one must leave both values and
    // saved bytes exactly as Loaded set them.
    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "one zero byte", { 0 } },
        { "an empty root type before a child", StateBytes().raw ({ 0 }).count (0).count (1).param (Params::gainId, 1.0).bytes },
        { "root type without its terminator", StateBytes().raw ({ 'P', 'A', 'R' }).bytes },
        { "root type and nothing else", StateBytes().text ("PARAMETERS").bytes },
        { "2^31 - 1 properties", StateBytes().text ("PARAMETERS").raw (largestCount).bytes },
        { "2^31 - 1 children", StateBytes().text ("PARAMETERS").count (0).raw (largestCount).bytes },
        { "2^31 - 1 children, one present",
          StateBytes().text ("PARAMETERS").count (0).raw (largestCount).param (Params::gainId, 1.0).bytes },
        { "more children than bytes", StateBytes().text ("PARAMETERS").count (0).count (5).param (Params::gainId, 1.0).bytes },
        { "a negative child count", StateBytes().text ("PARAMETERS").count (0).raw ({ 0x81, 1 }).bytes },
        { "a negative property count", StateBytes().text ("PARAMETERS").raw ({ 0x81, 1 }).count (0).bytes },
        { "a count of five bytes", StateBytes().text ("PARAMETERS").raw ({ 5, 1, 0, 0, 0, 0 }).count (0).bytes },
        { "a 2 GB binary property",
          StateBytes().text ("PARAMETERS").count (1).text ("blob").raw (largestCount).raw ({ 8 }).count (0).bytes },
        { "a string longer than the bytes",
          StateBytes().text ("PARAMETERS").count (1).text ("name").count (200).raw ({ 5, 'x', 0 }).count (0).bytes },
        { "an array of 2^31 - 1 elements",
          StateBytes().text ("PARAMETERS").count (1).text ("list").count (6).raw ({ 7 }).raw (largestCount).count (0).bytes },
        { "a property with an empty name", StateBytes().text ("PARAMETERS").count (1).raw ({ 0 }).doubleValue (1.0).count (0).bytes },
        { "a child with an empty type",
          StateBytes().text ("PARAMETERS").count (0).count (2).raw ({ 0 }).count (0).count (0).param (Params::gainId, 1.0).bytes },
        { "a child's value cut short",
          []
          {
              // The value is written as a two-byte size, a type byte and eight data bytes,
              // followed by a one-byte child count.
              auto bytes = oneParam (Params::releaseId, StateBytes().doubleValue (50.0));
              // Dropping five bytes removes that child count and the last four bytes of the
              // double, so the stream ends partway through a value.
              bytes.resize (bytes.size() - 5);
              return bytes;
          }() },
        { "trees nested a million deep", nestedTrees (1000000) },
        { "arrays nested a million deep", nestedArrays (1000000) },
        { "trees nested one beyond the limit", nestedTrees (StateGuard::maxDepth + 1) },
        { "20000 properties",
          []
          {
              StateBytes b;
              // Every property gets an empty value, so the stream stays small while the item count
              // is large.
              b.text ("PARAMETERS").count (20000);
              for (int i = 0; i < 20000; ++i)
                  b.text (("p" + std::to_string (i)).c_str()).count (0);
              return b.count (0).bytes;
          }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh Loaded for each case, so no case starts from state that an earlier one changed.
        Loaded loaded;
        loaded.load (c.bytes);
        loaded.expectUnchanged();
    }

    // No bytes at all, however they are passed.
    Loaded loaded;
    // The buffer holds bytes, yet each call below passes a length of zero, a negative length or a
    // null pointer, so none of them gives a readable stream.
    const unsigned char someBytes[] = { 'P', 0, 0, 0 };
    loaded.processor.setStateInformation (someBytes, 0);
    loaded.processor.setStateInformation (someBytes, -4);
    loaded.processor.setStateInformation (nullptr, 4);
    loaded.expectUnchanged();
}

TEST (StateBadInput, EveryTruncationOfAValidStateChangesNothing)
{
    Loaded loaded;
    // `valid` is copied because `original` must stay intact for expectUnchanged after each load.
    const auto valid = loaded.original;
    // Starts at one byte and stops short of the full length, so every proper prefix is tried; zero
    // length is covered in UnreadableBytesChangeNothing.
    for (std::size_t length = 1; length < valid.size(); ++length)
    {
        SCOPED_TRACE (length);
        loaded.load (Bytes (valid.begin(), valid.begin() + static_cast<std::ptrdiff_t> (length)));
        loaded.expectUnchanged();
    }
}

// Trees that read, with values of the wrong type or outside the range: each parameter ends up
// inside its range, a value that is not a number or text, or not a number at all, counts as no
// value (the default), and a child that names no parameter (its id is not text) leaves the
// parameters alone.
TEST (StateBadInput, OddValuesEndInsideTheRange)
{
    // NaN is written as a float and widened to double for the stream; widening keeps it NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        Bytes bytes;
        Values expected;
    } cases[] = {
        { "value as numeric text", oneParam (Params::gainId, StateBytes().stringValue ("6.5")), startValuesWith (0, 6.5f) },
        { "value as other text", oneParam (Params::releaseId, StateBytes().stringValue ("abc")), startValuesWith (2, 1.0f) },
        { "value as the text nan", oneParam (Params::releaseId, StateBytes().stringValue ("nan")), startValuesWith (2, 100.0f) },
        { "value NaN", oneParam (Params::ceilingId, StateBytes().doubleValue (static_cast<double> (nan))), startValuesWith (1, -1.0f) },
        { "bypass NaN", oneParam (Params::bypassId, StateBytes().doubleValue (static_cast<double> (nan))), startValuesWith (3, 0.0f) },
        { "value +infinity", oneParam (Params::gainId, StateBytes().doubleValue (infinity)), startValuesWith (0, 24.0f) },
        { "value -infinity", oneParam (Params::ceilingId, StateBytes().doubleValue (-infinity)), startValuesWith (1, -12.0f) },
        { "value 1e300", oneParam (Params::releaseId, StateBytes().doubleValue (1e300)), startValuesWith (2, 1000.0f) },
        { "gain above its range", oneParam (Params::gainId, StateBytes().doubleValue (99.0)), startValuesWith (0, 24.0f) },
        { "ceiling above its range", oneParam (Params::ceilingId, StateBytes().doubleValue (5.0)), startValuesWith (1, 0.0f) },
        { "release below its range", oneParam (Params::releaseId, StateBytes().doubleValue (0.0)), startValuesWith (2, 1.0f) },
        { "bypass of 7", oneParam (Params::bypassId, StateBytes().doubleValue (7.0)), startValuesWith (3, 1.0f) },
        { "bypass of -3", oneParam (Params::bypassId, StateBytes().doubleValue (-3.0)), startValuesWith (3, 0.0f) },
        { "value as an int", oneParam (Params::gainId, StateBytes().count (5).raw ({ 1, 12, 0, 0, 0 })), startValuesWith (0, 12.0f) },
        { "value as false", oneParam (Params::bypassId, StateBytes().count (1).raw ({ 3 })), startValuesWith (3, 0.0f) },
        { "value as an array", oneParam (Params::gainId, StateBytes().count (3).raw ({ 7 }).count (0)), startValuesWith (0, 0.0f) },
        { "value empty (no value: the default)", oneParam (Params::releaseId, StateBytes().count (0)), startValuesWith (2, 100.0f) },
        { "no value",
          StateBytes()
              .text ("PARAMETERS")
              .count (0)
              .count (1)
              .text ("PARAM")
              .count (1)
              .text ("id")
              .stringValue (Params::releaseId)
              .count (0)
              .bytes,
          startValuesWith (2, 100.0f) },
        { "no id",
          StateBytes().text ("PARAMETERS").count (0).count (1).text ("PARAM").count (1).text ("value").doubleValue (20.0).count (0).bytes,
          startValues },
        { "id as a number", childWithId (StateBytes().count (5).raw ({ 1, 5, 0, 0, 0 })), startValues },
        { "id as a NaN double (never turned into text)", childWithId (StateBytes().doubleValue (static_cast<double> (nan))), startValues },
        { "bytes after a whole tree",
          []
          {
              auto bytes = oneParam (Params::gainId, StateBytes().doubleValue (7.0));
              bytes.insert (bytes.end(), { 0xff, 0xff, 0xff });
              return bytes;
          }(),
          startValuesWith (0, 7.0f) },
    };

    // Besides the exact expected values, each case also checks every parameter's range, which
    // includes the three not named in the case.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Loaded loaded;
        loaded.load (c.bytes);
        EXPECT_EQ (valuesOf (loaded.processor), c.expected);
        loaded.expectEveryValueInRange();
    }
}

// Random bytes, and valid states with one byte changed: whatever happens, the values stay in
// range, and random bytes never name a parameter, so they never change one.
TEST (StateBadInput, RandomAndMutatedBytesKeepEveryValueInRange)
{
    // A fixed seed makes any failing round reproducible from its SCOPED_TRACE number.
    std::mt19937 rng (20241213);
    std::uniform_int_distribution<int> byte (0, 255);
    Loaded loaded;

    for (int round = 0; round < 300; ++round)
    {
        SCOPED_TRACE (round);
        // `round % 97 * 5` groups as `(round % 97) * 5`, so lengths cycle from 1 up to 481 bytes;
        // round 96 gives 1 + 96 * 5 = 481.
        Bytes bytes (static_cast<std::size_t> (1 + round % 97 * 5));
        for (auto& b : bytes)
            b = static_cast<unsigned char> (byte (rng));
        loaded.load (bytes);
        EXPECT_EQ (valuesOf (loaded.processor), startValues);
    }

    for (int round = 0; round < 2000; ++round)
    {
        SCOPED_TRACE (round);
        // One byte, at a position that walks through the whole state, is replaced by a random byte
        // that may equal the original, so these loads may succeed and change values; only the
        // ranges are checked.
        auto bytes = loaded.original;
        bytes[static_cast<std::size_t> (round) % bytes.size()] = static_cast<unsigned char> (byte (rng));
        loaded.load (bytes);
        loaded.expectEveryValueInRange();
    }
}

//==============================================================================
namespace
{
juce::var randomValue (juce::Random& random, int depth)
{
    // Below depth 4 the draw can reach the default branch, which builds an array; from depth 4 on
    // it picks only from cases 0 to 8, so arrays nest a bounded number of levels.
    switch (random.nextInt (depth < 4 ? 10 : 9))
    {
    case 0: return {};
    case 1: return random.nextInt();
    case 2: return random.nextInt64();
    case 3: return random.nextDouble() * 1000.0 - 500.0;
    case 4: return random.nextBool();
    case 5: return juce::String ("text ") + juce::String (random.nextInt (1000)) + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9"));
    case 6: return juce::String();
    case 7:
    {
        // The block size runs from 0 to 39, so empty binary properties are written too.
        juce::MemoryBlock block (static_cast<std::size_t> (random.nextInt (40)));
        random.fillBitsRandomly (block.getData(), block.getSize());
        return block;
    }
    case 8: return juce::var::undefined();
    default:
    {
        juce::Array<juce::var> list;
        // Adds between zero and three elements, each one level deeper.
        for (int i = random.nextInt (4); --i >= 0;)
            list.add (randomValue (random, depth + 1));
        return list;
    }
    }
}

juce::ValueTree randomTree (juce::Random& random, int depth)
{
    // Only five type names, so sibling trees often share a type.
    juce::ValueTree tree ("T" + juce::String (random.nextInt (5)));
    // Names count down from p(n-1) to p0, so no tree gets the same property name twice.
    for (int i = random.nextInt (4); --i >= 0;)
        tree.setProperty ("p" + juce::String (i), randomValue (random, depth), nullptr);
    // Child trees stop at depth 5, which bounds how far trees nest.
    if (depth < 5)
        for (int i = random.nextInt (4); --i >= 0;)
            tree.appendChild (randomTree (random, depth + 1), nullptr);
    return tree;
}

Bytes bytesOf (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream stream;
    // The stream comes from JUCE's own writer, so these tests check the guard against real output
    // rather than hand-built bytes.
    tree.writeToStream (stream);
    const auto* begin = static_cast<const unsigned char*> (stream.getData());
    return { begin, begin + stream.getDataSize() };
}
} // namespace

// The check accepts every tree the framework writes (within the limits) and refuses every tree
// cut short, whatever property types it holds.
TEST (StateGuard, AcceptsEveryWrittenTreeAndRefusesEveryTruncation)
{
    juce::Random random (42);
    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE (round);
        const auto tree = randomTree (random, 1);
        const auto bytes = bytesOf (tree);
        // The guard must accept the stream, and JUCE's reader must rebuild an equivalent tree from
        // it.
        ASSERT_TRUE (StateGuard::isCompleteTree (bytes.data(), bytes.size()));
        EXPECT_TRUE (juce::ValueTree::readFromData (bytes.data(), bytes.size()).isEquivalentTo (tree));

        // Length 0 is included, so the empty input must be refused as well.
        for (std::size_t length = 0; length < bytes.size(); ++length)
            ASSERT_FALSE (StateGuard::isCompleteTree (bytes.data(), length)) << length << " of " << bytes.size();
    }
}

TEST (StateGuard, DepthAndItemLimits)
{
    // Each call builds a separate temporary with the same bytes; temporaries last until the end of
    // the full expression, so data and size describe identical contents.
    EXPECT_TRUE (StateGuard::isCompleteTree (nestedTrees (StateGuard::maxDepth).data(), nestedTrees (StateGuard::maxDepth).size()));
    EXPECT_FALSE (
        StateGuard::isCompleteTree (nestedTrees (StateGuard::maxDepth + 1).data(), nestedTrees (StateGuard::maxDepth + 1).size()));

    // Arrays count as levels below the tree that holds them.
    const auto deepestArrays = nestedArrays (StateGuard::maxDepth - 1);
    const auto tooDeepArrays = nestedArrays (StateGuard::maxDepth);
    EXPECT_TRUE (StateGuard::isCompleteTree (deepestArrays.data(), deepestArrays.size()));
    EXPECT_FALSE (StateGuard::isCompleteTree (tooDeepArrays.data(), tooDeepArrays.size()));

    // The root counts as one item, each property as one.
    for (int properties : { StateGuard::maxItems - 1, StateGuard::maxItems })
    {
        // With the root counted, maxItems - 1 properties make exactly maxItems items and must
        // pass, while maxItems properties make one too many.
        juce::ValueTree tree ("PARAMETERS");
        for (int i = 0; i < properties; ++i)
            tree.setProperty ("p" + juce::String (i), i, nullptr);
        const auto bytes = bytesOf (tree);
        EXPECT_EQ (StateGuard::isCompleteTree (bytes.data(), bytes.size()), properties < StateGuard::maxItems) << properties;
    }
}
