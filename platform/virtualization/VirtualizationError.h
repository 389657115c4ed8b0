// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <stdexcept>

/**
 * A failure of the virtualization layer: a configuration it refuses, an
 * operation the machine cannot do in its state, or QEMU failing underneath.
 * what() and localizedDescription() are the sentence a user may read; the
 * code lets callers branch without looking at the text.
 */
class VirtualizationError : public std::runtime_error
{
public:
    enum class Code {
        internalError,
        invalidConfiguration,
        invalidState,
        notSupported,
        operationCancelled,
        saveFailed,
        restoreFailed,
        /// QEMU read the saved state and found it unusable for this machine; anything else that fails a restore is restoreFailed.
        savedStateRejected,
        /**
         * QEMU read the saved state and found it made for another machine: a device, a machine type or a CPU model
         * that this run has not, or has otherwise. The state itself is whole; the description is QEMU's reason.
         */
        savedStateMismatch,
        /**
         * QEMU read the saved state and refused it without saying that it is broken or made for another machine;
         * the description is QEMU's reason. Whether the state is at fault depends on who refused it.
         */
        savedStateUnexplained,
        /**
         * A shared folders' server could not take back the files the guest had open when the state was saved:
         * they are not the ones it finds now. The state itself is whole.
         */
        sharedFilesRefused,
        networkError,
        /// QEMU did not answer its monitor in time and is being ended: the run is lost, whatever the operation was.
        machineUnresponsive,
    };

    VirtualizationError(Code code, const QString &description);

    Code code() const { return m_code; }
    QString localizedDescription() const { return QString::fromUtf8(what()); }

private:
    Code m_code;
};
