// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <functional>

/**
 * A seam for tests that stop a write between its steps, as a crash of the
 * host would, or that fail one as a full disk would: every rename into
 * place, file copy, hard link, removal and folder creation of the file
 * helpers reports itself here before it happens, and so does the filling
 * of every temporary file once it has its hidden name beside its
 * destination (`path` is the destination). Without a hook,
 * which is always the case outside tests, reaching a step only counts it
 * for whoever watches its folder (FolderWriteProgress).
 */
namespace WriteSteps {

enum class Step { rename, copy, link, remove, makeFolder, fillTemporary };

using Hook = std::function<void(Step step, const QString &path)>;

/**
 * Replaces the hook; an empty one removes it. It waits for the calls of the
 * replaced hook that are running on other threads to return, so what that
 * hook refers to may go once this returns. Never call it from inside a hook.
 */
void setHook(Hook hook);

/// Called by the file helpers just before `step` acts on `path`.
void reach(Step step, const QString &path);

} // namespace WriteSteps
