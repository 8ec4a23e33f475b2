#include "platform/widgets/Desktop.h"

#include "support/TempDir.h"

#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace cd {
namespace {

// Stands in for the desktop: Qt hands every file URL opened to this object instead.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// Goes into a folder for the length of a test, and back.
struct InFolder {
    explicit InFolder(const std::string& path) {
        char* was = getcwd(nullptr, 0);
        before = was;
        free(was);
        EXPECT_EQ(chdir(path.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(chdir(before.c_str()), 0); }
    std::string before;
};

TEST(Desktop, OpensTheFileAsAFileUrlOfItsAbsolutePath) {
    test::TempDir dir;
    InFolder here(dir.path());
    UrlCatcher desktop;
    // Whether the file exists is the desktop's business; blanks, '#' and '?' belong to the name.
    const std::string odd = dir.path() + "/a b#c?d.htm";
    openWithDesktop(odd);
    openWithDesktop("help.htm");
    openWithDesktop("sub/../help.htm");
    ASSERT_EQ(desktop.urls.size(), 3u);
    for (const QUrl& url : desktop.urls)
        EXPECT_TRUE(url.isLocalFile()) << url.toString().toStdString();
    EXPECT_EQ(desktop.urls[0].toLocalFile().toStdString(), odd);
    EXPECT_EQ(desktop.urls[1].toLocalFile().toStdString(), dir.path() + "/help.htm");
    EXPECT_EQ(desktop.urls[2].toLocalFile().toStdString(), dir.path() + "/help.htm");
}

} // namespace
} // namespace cd

#include "DesktopTest.moc"
