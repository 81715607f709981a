#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** VORN's saved state: the parameter state's value tree ("PARAMETERS", one "PARAM" child with "id"
    and "value" per parameter) in the framework's binary stream format, and the program that was
    current, as the root's int property "program", when it is not the first one.

    Saving, restoring and every repair that a state from a project file needs live here; the
    processor only calls them. A state comes from outside: its bytes are checked before the
    framework reads them (StateGuard), and its values are read only where they have the type that
    VORN writes, never converted from another type. */
namespace SavedState
{
/** Gives a new parameter state its exact defaults. The framework starts each raw value, and the
    tree's "value", at the unsnapped image of the normalised default (99.9999924 ms for "release")
    and later treats the exact default as too close to that to write; telling each parameter its
    own value once puts the exact default into the raw value, and writing that into the tree makes
    a new processor's state store it. Called from the processor's constructor, before anybody
    listens to the processor: the host hears nothing. */
void startAtExactDefaults (juce::AudioProcessorValueTreeState& parameters);

/** The bytes a project stores: the parameter state's tree, with the current program. Whatever
    the block held before is replaced. */
void save (juce::AudioProcessorValueTreeState& parameters, int currentProgram, juce::MemoryBlock& destination);

/** Restores the parameters from saved bytes and returns the program the state names: 0 when it
    names none that exists among numPrograms (as every state saved before programs were stored).
    Bytes that do not hold a readable tree change nothing and give no program.

    The repairs, before the parameter state takes the tree:
    - a child's "id" that is not text is unreadable: the child names no parameter (the property is
      dropped, so that nothing converts it later);
    - a "value" that is unreadable (not a number or text, or a number that is not a number at all,
      NaN) counts as no value: the parameter gets its default;
    - a parameter without a child keeps its present value (the framework would reset it). */
std::optional<int> restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes, int numPrograms);
} // namespace SavedState
