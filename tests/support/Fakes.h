#pragma once

#include "platform/sys/Dialogs.h"
#include "platform/widgets/Services.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cd::test {

// Dialogs answered by the test. Each box is recorded; while it is "open", `whileOpen` runs
// (e.g. advance the virtual loop: that is the box's nested loop).
class FakeDialogs final : public Dialogs {
public:
    struct Shown {
        std::string kind; // "message", "error", "folder"
        std::string text; // message text, error text or folder prompt
        std::string title;
        MsgDlgType type = MsgDlgType::Warning;
        MsgDlgButtons buttons = MsgDlgButtons::Ok;
    };

    int messageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons) override;
    void errorBox(const std::string& title, const std::string& text) override;
    std::optional<std::string> browseFolder(const std::string& prompt) override;

    std::vector<Shown> shown;
    std::vector<std::string> errors() const; // texts of the error boxes, in order
    // Answers for message dialogs (mrOk when empty) and folder browsers (nothing when empty).
    std::deque<int> messageAnswers;
    std::deque<std::optional<std::string>> folderAnswers;
    std::function<void()> whileOpen;
};

class FakeShell final : public Shell {
public:
    void openDocument(const std::string& path) override { opened.push_back(path); }
    void runScript(const std::string& script, const std::string& workingDir) override {
        scripts.push_back({script, workingDir});
        if (onScript) onScript();
    }
    std::function<void()> onScript; // told of every start, after it is recorded
    std::vector<std::string> opened;
    std::vector<std::pair<std::string, std::string>> scripts;
};

class FakePointer final : public Pointer {
public:
    QPoint globalPos() const override { return pos; }
    QPoint pos;
};

} // namespace cd::test
