#pragma once

#include <juce_core/juce_core.h>

/** Checks that a WAV or AIFF file holds all the sample data its header announces. Returns an
    empty string when it does (or when the file is of another kind, or its data length is left
    open as streaming writers do), else a sentence saying what is missing. */
juce::String findTruncation (const juce::File& file);
