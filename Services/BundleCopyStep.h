// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>

/**
 * How far a clone or a backup of a VM has come: which copy it is, its
 * phase and, while it copies, the part of the bundle's data in place. The
 * service that runs the copy reports each step on the GUI thread.
 */
struct BundleCopyStep {
    enum class Kind { clone, backup };
    enum class Phase {
        preparing, ///< reading through the guest's files before anything is written
        copying, ///< the bundle's data is being copied
        finishing, ///< the copy is given its identity and put in place
    };

    Kind kind = Kind::clone;
    Phase phase = Phase::preparing;
    /// 0 to 1 while copying, once the bundle has been measured; none when not known.
    std::optional<double> fraction;

    bool operator==(const BundleCopyStep &) const = default;
};

/// Hears each step of a copy, on the GUI thread; an empty one hears nothing.
using BundleCopyProgress = std::function<void(const BundleCopyStep &)>;
