// SPDX-License-Identifier: MIT
#include "QueuedChangeRebase.h"

#include "JSONCoding.h"

namespace {

/// `changed`'s differences from `base` applied over `onto`, key by key into objects that all three hold.
Json merged(const Json &changed, const Json &base, const Json &onto)
{
    // A value the change left as it was is taken whole from onto.
    if (changed == base)
        return onto;
    // Where any of the three is not an object, the changed value replaces it whole.
    if (!changed.is_object() || !base.is_object() || !onto.is_object())
        return changed;
    Json result = onto;
    for (const auto &[key, value] : changed.items()) {
        const auto before = base.find(key);
        // A key new in the change is added.
        if (before == base.end())
            result[key] = value;
        else if (const auto there = onto.find(key); there != onto.end())
            result[key] = merged(value, *before, *there);
        else if (value != *before)
            result[key] = value;
    }
    // A field the change took away (an optional cleared) goes.
    for (const auto &[key, value] : base.items()) {
        // For example, when base has "note" and the change lacks it, "note" is erased from the
        // result even if onto holds it.
        if (!changed.contains(key))
            result.erase(key);
    }
    return result;
}

// Compares whole values, with no merging inside them.
template <typename T> T mergedValue(const T &changed, const T &base, const T &onto)
{
    return changed == base ? onto : changed;
}

} // namespace

VMBundle QueuedChangeRebase::rebased(const VMBundle &changed, const VMBundle &base, const VMBundle &onto)
{
    VMBundle result = changed;
    const Json metadata = merged(JSONCodec<VMMetadata>::encode(changed.metadata), JSONCodec<VMMetadata>::encode(base.metadata),
        JSONCodec<VMMetadata>::encode(onto.metadata));
    // The merged metadata is decoded back from its JSON form.
    result.metadata = JSONCodec<VMMetadata>::decode(metadata);
    result.sharedFolders = mergedValue(changed.sharedFolders, base.sharedFolders, onto.sharedFolders);
    // The shared folders and the first-boot config each count as one whole value. The remaining
    // fields stay as changed has them.
    result.firstBootConfig = mergedValue(changed.firstBootConfig, base.firstBootConfig, onto.firstBootConfig);
    return result;
}
