#pragma once

#include <cstddef>

/** A check that saved-state bytes can be handed to the framework's value-tree reader safely.

    The reader trusts the counts stored in the bytes: a crafted property or child count makes it
    reserve storage for up to 2^31 entries or loop that many times, a crafted binary property makes
    it allocate up to 2 GB, and nested children or arrays make it recurse without limit. Project
    files come from outside, so the bytes are walked first, in the reader's own format and without
    allocating anything, and refused when they could not have been written as a whole tree. */
namespace StateGuard
{
/** Deepest nesting of trees and array properties accepted; VORN's own state is two levels deep. */
constexpr int maxDepth = 32;

/** Most trees, properties and array elements accepted in one state; VORN's own state has 13.
    Together with the depth limit this bounds what the reader allocates, and keeps its
    per-property name search (linear in a tree's property count) short. */
constexpr int maxItems = 16384;

/** True when the bytes hold one complete value tree with a non-empty root type, every count and
    size fitting in the bytes that follow it, no deeper than maxDepth and with at most maxItems
    items. Bytes after the tree are allowed, as the reader ignores them. Every tree that
    juce::ValueTree::writeToStream writes within these limits passes, and for those the reader
    reads exactly what it would have read without the check. */
bool isCompleteTree (const void* data, std::size_t size) noexcept;
} // namespace StateGuard
