#pragma once

#include <QDialog>
#include <QString>

#include <optional>
#include <string>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace cd {

// Our folder browser: modal over every window of the program, "prompt" above a tree of folders
// only, rooted at "/", nothing preselected, OK only on a folder. Returns the full path ("/" for
// the root, no trailing "/" otherwise), or nothing on Cancel or the close box.
std::optional<std::string> browseForFolder(const std::string& prompt, QWidget* owner = nullptr);

// The dialog behind browseForFolder. The tree is filled lazily, one folder when it is first
// expanded, so opening it costs one listing of the root whatever lies below. Hidden folders
// (a leading ".") are left out. Paths are kept as the file system's own bytes, so a name that is
// not valid text still comes back exactly as it is on disk.
class FolderBrowserDialog : public QDialog {
    Q_OBJECT
public:
    // `root` is the folder shown as the top item; the program always uses "/".
    explicit FolderBrowserDialog(const std::string& prompt, QWidget* owner = nullptr,
                                 const std::string& root = "/");

    QTreeWidget* tree() const { return tree_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* promptLabel() const { return prompt_; }

    // The highlighted folder's full path, or nothing while no folder is highlighted.
    std::optional<std::string> selectedPath() const;
    // What the dialog answered: the folder when it was closed with OK, otherwise nothing.
    std::optional<std::string> chosenPath() const;

    void done(int result) override;

private:
    QTreeWidgetItem* makeItem(const std::string& path, const QString& label);
    void fill(QTreeWidgetItem* item);
    void onSelectionChanged();

    QLabel* prompt_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::optional<std::string> chosen_;
};

} // namespace cd
