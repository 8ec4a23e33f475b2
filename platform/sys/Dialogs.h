#pragma once

#include <optional>
#include <string>

namespace cd {

enum class MsgDlgType { Warning, Confirmation };
enum class MsgDlgButtons { Ok, OkCancel };
constexpr int mrOk = 1;
constexpr int mrCancel = 2;

// The modal boxes of the program, behind a seam that tests answer. Each runs a nested loop in
// which the timers keep ticking.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The message dialog: caption "Warning" or "Confirm" by type, buttons "OK" [, "Cancel"].
    // Returns mrOk or mrCancel (Escape and the close box give Cancel, or OK when it is alone).
    virtual int messageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons) = 0;
    // The error box: title, stop icon, one "OK".
    virtual void errorBox(const std::string& title, const std::string& text) = 0;
    // The folder browser: the chosen folder's full path, or nothing when cancelled.
    virtual std::optional<std::string> browseFolder(const std::string& prompt) = 0;
};

// Where the upload script goes once it is found: the window's shell (or a test's fake), the
// publisher's supervision.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    // Runs `script` (a regular file) with its interpreter, not waited for, in `workingDir`.
    virtual void runScript(const std::string& script, const std::string& workingDir) = 0;
};

// What the program asks of the desktop: open a document with its default handler, start the
// upload script. Neither reports anything back.
class Shell : public ScriptRunner {
public:
    virtual void openDocument(const std::string& path) = 0;
};

} // namespace cd
