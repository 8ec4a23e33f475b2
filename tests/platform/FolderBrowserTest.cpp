/*
 * Drives the folder dialog with keys, clicks and closes, and checks what it lists, highlights and
 * hands back. Most cases root it at a small temporary tree and show it without a nested loop, so
 * the test body can send keys and look at the widgets in between. selectedPath() tells what is
 * highlighted at the moment, chosenPath() what was accepted, and the cases keep the two apart. The
 * last cases go through browseForFolder(), which blocks until the dialog closes, so their keys
 * have to be queued before the call.
 */
#include "platform/widgets/FolderBrowser.h"

#include "support/CasePrinter.h"
#include "support/KeyInput.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::PrintTo;

namespace fs = std::filesystem;
using test::pressKey;
using test::pressKeys;

// Gives the texts of the direct children in the order shown, so a comparison checks the sorting as
// well as the names. An item whose sub-folders have not been listed yet gives an empty list.
std::vector<std::string> childTexts(const QTreeWidgetItem* item) {
    std::vector<std::string> out;
    for (int i = 0; i < item->childCount(); ++i)
        out.push_back(item->child(i)->text(0).toStdString());
    return out;
}

// A small tree to walk with the keys: two folders (one with a sub-folder), a link to a folder,
// and things the browser must leave out: a hidden folder, a file, a link to a file.
class FolderBrowserTree : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes "alpha" on the way to "inner".
        fs::create_directories(tmp.file("alpha/inner"));
        fs::create_directories(tmp.file("beta"));
        fs::create_directories(tmp.file(".hidden"));
        test::writeFile(tmp.file("photo.jpg"), "x");
        // Has to be listed like a real folder. Its name sorts last, which the walk with the End
        // key relies on.
        fs::create_directory_symlink(tmp.file("alpha"), tmp.file("linked"));
        // Has to be left out, so the browser must go by what a link points to and not by its being
        // a link.
        fs::create_symlink(tmp.file("photo.jpg"), tmp.file("photolink"));
    }
    test::TempDir tmp;
};

TEST(FolderBrowser, OpensOnTheFileSystemRootWithNothingSelected) {
    FolderBrowserDialog dialog("Seleziona la directory");
    dialog.show();
    EXPECT_EQ(dialog.promptLabel()->text(), QStringLiteral("Seleziona la directory"));
    // The title bar is the platform's, in the platform's language like its buttons.
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Browse for Folder"));
    EXPECT_EQ(dialog.windowModality(), Qt::ApplicationModal);
    ASSERT_EQ(dialog.tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* root = dialog.tree()->topLevelItem(0);
    EXPECT_EQ(root->text(0), QStringLiteral("/"));
    EXPECT_TRUE(root->isExpanded());
    const std::vector<std::string> top = childTexts(root);
    // Needs a host with a /tmp folder, since this dialog shows the real file system.
    EXPECT_NE(std::find(top.begin(), top.end(), "tmp"), top.end());
    for (const std::string& name : top)
        EXPECT_NE(name.front(), '.') << name;
    // The root is opened but not selected, so there is nothing to accept yet and OK stays off.
    EXPECT_TRUE(dialog.tree()->selectedItems().isEmpty());
    EXPECT_FALSE(dialog.selectedPath());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_TRUE(dialog.cancelButton()->isEnabled());
}

TEST_F(FolderBrowserTree, ShowsFoldersOnly) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path());
    QTreeWidgetItem* root = dialog.tree()->topLevelItem(0);
    EXPECT_EQ(childTexts(root), (std::vector<std::string>{"alpha", "beta", "linked"}));
    // Sub-folders are listed when their folder is first opened.
    EXPECT_EQ(root->child(0)->childCount(), 0);
    // Opening the item from code is enough to list its sub-folders; the dialog was never shown
    // here.
    root->child(0)->setExpanded(true);
    EXPECT_EQ(childTexts(root->child(0)), (std::vector<std::string>{"inner"}));
}

// One way through the tree: keys pressed from a fresh dialog with nothing selected, and the folder
// that Enter should then give.
struct KeyWalk {
    const char* name;
    std::vector<Qt::Key> keys;
    std::string chosen; // relative to the tree's root; "" is the root itself
};

// The base is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class FolderBrowserKeys : public FolderBrowserTree,
                          public ::testing::WithParamInterface<KeyWalk> {};

TEST_P(FolderBrowserKeys, EnterGivesTheHighlightedFolder) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path());
    dialog.show();
    for (Qt::Key k : GetParam().keys)
        pressKey(dialog.tree(), k);
    EXPECT_TRUE(dialog.okButton()->isEnabled());
    // Enter goes to the tree, which has the keys, and not to the OK button, so the tree itself
    // must pass it on as an acceptance.
    pressKey(dialog.tree(), Qt::Key_Return);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    // The root is expected without a slash at its end, so the slash is added only before a
    // sub-folder.
    const std::string expected =
        GetParam().chosen.empty() ? tmp.path() : tmp.path() + "/" + GetParam().chosen;
    EXPECT_EQ(dialog.chosenPath(), expected);
}

// The first Down lands on "alpha", not on the root; the root takes a Space to select. In
// IntoSubFolder, Down selects "alpha", Right opens it and the next Down enters it, giving
// "alpha/inner".
INSTANTIATE_TEST_SUITE_P(
    Walks, FolderBrowserKeys,
    ::testing::Values(
        KeyWalk{"FirstFolder", {Qt::Key_Down}, "alpha"},
        KeyWalk{"SecondFolder", {Qt::Key_Down, Qt::Key_Down}, "beta"},
        KeyWalk{"BackUp", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, "alpha"},
        KeyWalk{"IntoSubFolder", {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down}, "alpha/inner"},
        KeyWalk{"LinkedFolder", {Qt::Key_End}, "linked"},
        KeyWalk{"TheRootItself", {Qt::Key_Space}, ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FolderBrowserTree, EnterDoesNothingWhileNoFolderIsSelected) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path());
    dialog.show();
    pressKey(dialog.tree(), Qt::Key_Return);
    // Qt ignores click() on a disabled button, so neither way of accepting closes the dialog.
    dialog.okButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(dialog.okButton()->isEnabled());
    EXPECT_FALSE(dialog.chosenPath());
}

// Folding a folder must leave it highlighted, otherwise OK would give another folder or none.
TEST_F(FolderBrowserTree, CollapsingKeepsTheSelection) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path());
    dialog.show();
    pressKeys(dialog.tree(),
              {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Left});
    // Left first climbs from "inner" to "alpha", then folds "alpha" up.
    EXPECT_EQ(dialog.selectedPath(), tmp.file("alpha"));
    EXPECT_FALSE(dialog.tree()->topLevelItem(0)->child(0)->isExpanded());
}

// A way to dismiss the dialog. It is a plain function pointer, so the lambdas given for it cannot
// capture anything.
struct CloseWay {
    const char* name;
    void (*close)(FolderBrowserDialog&);
};

class FolderBrowserCancel : public FolderBrowserTree,
                            public ::testing::WithParamInterface<CloseWay> {};

TEST_P(FolderBrowserCancel, LeavesNothingAfterAFolderWasHighlighted) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path());
    dialog.show();
    pressKeys(dialog.tree(), {Qt::Key_Down, Qt::Key_Down});
    // Without a highlighted folder the checks below would prove nothing, so the test stops here if
    // the keys missed it.
    ASSERT_EQ(dialog.selectedPath(), tmp.file("beta"));
    GetParam().close(dialog);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // The highlight on "beta" must not leak into the result.
    EXPECT_FALSE(dialog.chosenPath());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, FolderBrowserCancel,
    ::testing::Values(
        CloseWay{"Escape", [](FolderBrowserDialog& d) { pressKey(d.tree(), Qt::Key_Escape); }},
        CloseWay{"CancelButton", [](FolderBrowserDialog& d) { d.cancelButton()->click(); }},
        CloseWay{"CloseBox", [](FolderBrowserDialog& d) { d.close(); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FolderBrowserTree, AFolderGoneBeforeItOpensJustHasNoSubFolders) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path());
    dialog.show();
    // Comes after the dialog was built: the root's folders are listed by then, so "alpha" is still
    // shown, but its own sub-folders have not been read. Removed earlier, it would not appear at
    // all.
    fs::remove_all(tmp.file("alpha"));
    pressKeys(dialog.tree(), {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down});
    // No sub-folder appeared, so Down went on to the next folder.
    EXPECT_EQ(dialog.tree()->topLevelItem(0)->child(0)->childCount(), 0);
    EXPECT_EQ(dialog.selectedPath(), tmp.file("beta"));
}

TEST_F(FolderBrowserTree, ARootGivenWithATrailingSlashIsShownWithout) {
    FolderBrowserDialog dialog("Seleziona la directory", nullptr, tmp.path() + "/");
    dialog.show();
    // Space selects the root and Return accepts it, so the path comes back as the dialog keeps it,
    // without the slash it was given.
    pressKeys(dialog.tree(), {Qt::Key_Space, Qt::Key_Return});
    EXPECT_EQ(dialog.chosenPath(), tmp.path());
}

// The real entry point, with its own nested loop: keys are sent from inside it.
std::optional<std::string> browseWithKeys(std::vector<Qt::Key> keys, bool* sawModal) {
    // browseForFolder() blocks, so the keys wait in a zero timer that fires once its loop runs.
    // They are captured by value; sawModal points into the caller, which is still waiting then.
    QTimer::singleShot(0, [keys, sawModal] {
        auto* dialog = qobject_cast<FolderBrowserDialog*>(QApplication::activeModalWidget());
        *sawModal = dialog != nullptr;
        // The flag stays false, so the caller's check on it fails instead of a null dialog being
        // used.
        if (!dialog) return;
        for (Qt::Key k : keys)
            pressKey(dialog->tree(), k);
        // Should the keys not have closed it, close it so the test cannot hang.
        if (dialog->isVisible()) dialog->reject();
    });
    // The closing key does not end this call until the timer's function has returned, so the
    // dialog pointer stays good through all the keys.
    return browseForFolder("Seleziona la directory");
}

// The file system root is the one path that keeps its slash, as nothing would be left without it.
TEST(BrowseForFolder, OkOnTheRootGivesASlash) {
    bool sawModal = false;
    EXPECT_EQ(browseWithKeys({Qt::Key_Space, Qt::Key_Enter}, &sawModal), "/");
    EXPECT_TRUE(sawModal);
}

TEST(BrowseForFolder, OkOnAFolderGivesItsPathWithoutATrailingSlash) {
    // Which folder comes first in "/" depends on the host, so the answer is looked up among all of
    // them.
    const QStringList top = QDir("/").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool sawModal = false;
    const std::optional<std::string> got = browseWithKeys({Qt::Key_Down, Qt::Key_Enter}, &sawModal);
    ASSERT_TRUE(got);
    // The last slash is also the first character, so the path is one level deep with none at its
    // end: "/usr" gives 0, "/usr/" would give 4.
    EXPECT_EQ(got->rfind('/'), 0u) << *got;
    EXPECT_TRUE(top.contains(QString::fromStdString(got->substr(1)))) << *got;
}

// A cancelled dialog gives no path even with a folder highlighted; sawModal shows that the dialog
// really came up.
TEST(BrowseForFolder, EscapeGivesNothing) {
    bool sawModal = false;
    EXPECT_FALSE(browseWithKeys({Qt::Key_Down, Qt::Key_Escape}, &sawModal));
    EXPECT_TRUE(sawModal);
}

} // namespace
} // namespace cd
