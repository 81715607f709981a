#include "SavedState.h"

#include "StateGuard.h"

#include <cmath>

namespace SavedState
{
namespace
{
// Names in the stored tree.
constexpr auto parameterType = "PARAM";
constexpr auto idProperty = "id";
constexpr auto valueProperty = "value";
constexpr auto programProperty = "program";

// The identifier a child names: its "id" when that is text, otherwise none.
juce::String identifierOf (const juce::ValueTree& child)
{
    const auto& id = child.getProperty (idProperty);
    return id.isString() ? id.toString() : juce::String();
}

bool hasChildFor (const juce::ValueTree& state, const juce::String& parameterId)
{
    for (const auto& child : state)
        if (identifierOf (child) == parameterId)
            return true;
    return false;
}

// A stored value is read as VORN writes it (a double) or as a number of another width or as text,
// which the parameter state converts; any other type, and a value that is not a number at all
// (a NaN double, or text such as "nan", which would pass through every range clamp into the
// parameter), is unreadable.
bool isReadableValue (const juce::var& value)
{
    if (! (value.isDouble() || value.isInt() || value.isInt64() || value.isString()))
        return false;
    return ! std::isnan (static_cast<double> (value));
}

// A child's "id" that is not text names no parameter, and is dropped so that the parameter state,
// which turns every child's "id" into text, never converts it (a NaN double has no text). For a
// child of one of the parameters, an unreadable value counts as no value: the parameter gets its
// default, as it would for a child without one. Every other value is clamped by the parameter.
void repairUnreadableProperties (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    for (auto child : state)
    {
        if (child.hasProperty (idProperty) && ! child.getProperty (idProperty).isString())
            child.removeProperty (idProperty, nullptr);

        auto* parameter = parameters.getParameter (identifierOf (child));
        if (parameter == nullptr || ! child.hasProperty (valueProperty))
            continue;

        if (! isReadableValue (child.getProperty (valueProperty)))
        {
            const float defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
            child.setProperty (valueProperty, static_cast<double> (defaultValue), nullptr);
        }
    }
}

// A parameter that the loaded tree has no child for keeps its present value. Left to itself the
// parameter state would append a child with the identifier alone and so reset the parameter to
// its default; appending the child here, in identifier order after the loaded ones, with the
// present value, leaves the parameter where it is.
void appendChildrenForMissingParameters (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray parameterIds;
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            parameterIds.add (withId->getParameterID());
    parameterIds.sort (false);

    for (const auto& id : parameterIds)
    {
        if (hasChildFor (state, id))
            continue;

        const auto presentValue = static_cast<double> (parameters.getRawParameterValue (id)->load());
        state.appendChild (juce::ValueTree (parameterType, { { idProperty, id }, { valueProperty, presentValue } }), nullptr);
    }
}

// The program a loaded state names: only an int that names a program counts; anything else reads
// as the first program, as a missing property does.
int storedProgram (const juce::ValueTree& state, int numPrograms)
{
    const auto& stored = state.getProperty (programProperty);
    if (! stored.isInt())
        return 0;

    const int index = static_cast<int> (stored);
    return index >= 0 && index < numPrograms ? index : 0;
}
} // namespace

void startAtExactDefaults (juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* parameter : parameters.processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());

    for (auto child : parameters.state)
        if (auto* rawValue = parameters.getRawParameterValue (identifierOf (child)))
            child.setProperty (valueProperty, static_cast<double> (rawValue->load()), nullptr);
}

void save (juce::AudioProcessorValueTreeState& parameters, int currentProgram, juce::MemoryBlock& destination)
{
    auto state = parameters.copyState();
    if (! state.isValid())
        return;

    // The first program is named by leaving the property out, so that a state that never had
    // another program current is stored exactly as before programs were stored.
    if (currentProgram != 0)
        state.setProperty (programProperty, currentProgram, nullptr);
    else
        state.removeProperty (programProperty, nullptr);

    juce::MemoryOutputStream stream (destination, false);
    state.writeToStream (stream);
}

std::optional<int> restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes, int numPrograms)
{
    if (data == nullptr || sizeInBytes <= 0)
        return std::nullopt;

    // A tree that is cut short, nested absurdly deep or announces more content than the bytes hold
    // is unreadable and changes nothing.
    if (! StateGuard::isCompleteTree (data, static_cast<std::size_t> (sizeInBytes)))
        return std::nullopt;

    juce::MemoryInputStream stream (data, static_cast<std::size_t> (sizeInBytes), false);
    auto tree = juce::ValueTree::readFromStream (stream);
    if (! tree.isValid())
        return std::nullopt;

    repairUnreadableProperties (tree, parameters);
    appendChildrenForMissingParameters (tree, parameters);
    parameters.replaceState (tree);
    return storedProgram (tree, numPrograms);
}
} // namespace SavedState
