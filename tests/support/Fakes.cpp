/*
 * Answers dialogs from queues the test fills: each box is recorded first, then whileOpen runs, and
 * only then is an answer taken, so the callback can see the box and still queue its answer.
 */
#include "support/Fakes.h"

namespace cd::test {

int FakeDialogs::messageDlg(const std::string& text, MsgDlgType type, MsgDlgButtons buttons) {
    shown.push_back(
        {"message", text, type == MsgDlgType::Warning ? "Warning" : "Confirm", type, buttons});
    if (whileOpen) whileOpen();
    if (messageAnswers.empty()) return mrOk;
    const int answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

void FakeDialogs::errorBox(const std::string& title, const std::string& text) {
    shown.push_back({"error", text, title});
    if (whileOpen) whileOpen();
}

std::optional<std::string> FakeDialogs::browseFolder(const std::string& prompt) {
    shown.push_back({"folder", prompt, ""});
    if (whileOpen) whileOpen();
    if (folderAnswers.empty()) return std::nullopt;
    // Copied before the pop, which destroys the queued element. A queued nullopt gives the same
    // result as an empty queue.
    auto answer = folderAnswers.front();
    folderAnswers.pop_front();
    return answer;
}

std::vector<std::string> FakeDialogs::errors() const {
    std::vector<std::string> out;
    for (const auto& s : shown)
        if (s.kind == "error") out.push_back(s.text);
    return out;
}

} // namespace cd::test
