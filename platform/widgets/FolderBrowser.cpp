#include "platform/widgets/FolderBrowser.h"

#include <QApplication>
#include <QByteArray>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace cd {

namespace {

constexpr int PathRole = Qt::UserRole;
constexpr int FilledRole = Qt::UserRole + 1;

std::string childPath(const std::string& parent, const std::string& name) {
    return parent == "/" ? "/" + name : parent + "/" + name;
}

std::string normalisedRoot(std::string root) {
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

struct Entry {
    std::string name; // the file system's bytes
    QString label;    // what the user sees
};

// The visible sub-folders of `folder`, sorted as a person would read them. A folder that cannot
// be read (gone, no permission) simply has none: the browser never reports an error of its own.
std::vector<Entry> subFolders(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<Entry> out;
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().native();
        if (name.empty() || name.front() == '.') continue;
        std::error_code statEc;
        // Follows symbolic links: a link to a folder is a folder to the user.
        if (!fs::is_directory(it->status(statEc)) || statEc) continue;
        QString label = QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
        out.push_back({std::move(name), std::move(label)});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        const int byText = QString::localeAwareCompare(a.label, b.label);
        return byText != 0 ? byText < 0 : a.name < b.name;
    });
    return out;
}

} // namespace

FolderBrowserDialog::FolderBrowserDialog(const std::string& prompt, QWidget* owner,
                                         const std::string& root)
    : QDialog(owner) {
    setWindowTitle(QStringLiteral("Browse for Folder"));
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);

    prompt_ = new QLabel(QString::fromStdString(prompt), this);
    prompt_->setWordWrap(true);

    tree_ = new QTreeWidget(this);
    tree_->setColumnCount(1);
    tree_->setHeaderHidden(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(true);

    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok_->setDefault(true);
    ok_->setEnabled(false);
    buttons->setCenterButtons(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons);
    resize(360, 420);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fill(item); });
    connect(tree_, &QTreeWidget::itemSelectionChanged, this,
            &FolderBrowserDialog::onSelectionChanged);

    const std::string top = normalisedRoot(root);
    QTreeWidgetItem* rootItem =
        makeItem(top, QString::fromLocal8Bit(top.data(), static_cast<qsizetype>(top.size())));
    tree_->addTopLevelItem(rootItem);
    rootItem->setExpanded(true);
    // The cursor starts on the top item without selecting it, so the first key press moves
    // from a known place whether or not the tree has had the focus yet.
    tree_->setCurrentItem(rootItem, 0, QItemSelectionModel::NoUpdate);
    tree_->setFocus();
}

QTreeWidgetItem* FolderBrowserDialog::makeItem(const std::string& path, const QString& label) {
    auto* item = new QTreeWidgetItem(QStringList{label});
    item->setData(0, PathRole, QByteArray(path.data(), static_cast<qsizetype>(path.size())));
    item->setData(0, FilledRole, false);
    item->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    // Whether it has sub-folders is found out on expansion; until then it offers to expand.
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

void FolderBrowserDialog::fill(QTreeWidgetItem* item) {
    if (item->data(0, FilledRole).toBool()) return;
    item->setData(0, FilledRole, true);
    const QByteArray bytes = item->data(0, PathRole).toByteArray();
    const std::string path(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    QList<QTreeWidgetItem*> children;
    for (const Entry& e : subFolders(path))
        children.append(makeItem(childPath(path, e.name), e.label));
    item->addChildren(children);
    item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void FolderBrowserDialog::onSelectionChanged() {
    ok_->setEnabled(!tree_->selectedItems().isEmpty());
}

std::optional<std::string> FolderBrowserDialog::selectedPath() const {
    const QList<QTreeWidgetItem*> sel = tree_->selectedItems();
    if (sel.isEmpty()) return std::nullopt;
    const QByteArray bytes = sel.front()->data(0, PathRole).toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::optional<std::string> FolderBrowserDialog::chosenPath() const {
    return chosen_;
}

void FolderBrowserDialog::done(int result) {
    chosen_ = result == QDialog::Accepted ? selectedPath() : std::nullopt;
    // OK is only enabled on a folder; should an accept come without one, it is a cancel.
    QDialog::done(chosen_ ? QDialog::Accepted : QDialog::Rejected);
}

std::optional<std::string> browseForFolder(const std::string& prompt, QWidget* owner) {
    FolderBrowserDialog dialog(prompt, owner);
    // exec() runs a nested loop: timers and posted work go on while the browser is open.
    dialog.exec();
    return dialog.chosenPath();
}

} // namespace cd
