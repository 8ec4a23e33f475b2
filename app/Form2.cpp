#include "app/Form2.h"

#include "app/Form1.h"
#include "platform/sys/Clock.h"
#include "platform/widgets/Style.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

#include <algorithm>

namespace cd {

TForm2::TForm2(Services& services, TForm1& form1)
    // A tool window: a title bar with the close button only, and no taskbar entry of its own
    // (the main window's entry stands for the program).
    : TForm(services.dispatch, nullptr,
            Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      services_(services), form1_(form1) {
    setObjectName(QStringLiteral("Form2"));
    SetCaption(kCaption);
    setFont(sansFont(11));
    setBackground(this, colors::clBtnFace);
    setFixedSize(kClientWidth, kClientHeight);
    // Showing the monitor must not take the program's life with it when it is the last window
    // left open: the main window decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);

    const Dispatcher& d = services_.dispatch;
    auto label = [&](const char* name, const std::string& caption, int left, int top, int width) {
        auto* l = new TLabel(this, caption, false);
        l->setObjectName(QString::fromLatin1(name));
        place(l, left, top, width, 16);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        l->setFont(sansFont(14, true));
        setBackground(l, colors::clCream);
        setTextColor(l, colors::clGradientActiveCaption);
        return l;
    };
    Label1 = label("Label1", "Pronto", 0, 8, 217);
    Label2 = label("Label2", "", 216, 8, 49);
    Label3 = label("Label3", "", 0, 32, 337);
    BitBtn1 = new TButton(this, d, "Chiudi", TButton::Glyph::Cancel);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    place(BitBtn1, 264, 0, 73, 25);
    BitBtn1->raise();
    // The only control that takes the focus, so it holds it whenever the window is active;
    // Enter presses it like Space does.
    BitBtn1->setFocusPolicy(Qt::StrongFocus);
    BitBtn1->setAutoDefault(true);
    setFocusProxy(BitBtn1);
    Image1 = new TImage(this, d, TImage::Fit::CenterProportional);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setFocusPolicy(Qt::NoFocus);
    place(Image1, 0, 56, 337, 233);

    BitBtn1->OnClick = [this] { BitBtn1Click(); };
    OnClose = [this] { FormClose(); };
    Timer1 = std::make_unique<TTimer>(services_.loop, d, 1000, true);
    Timer1->OnTimer = [this] { AggiornaClock(); };
    Timer1->Start();
}

TForm2::~TForm2() = default;

void TForm2::AggiornaClock() {
    SetCaption("Corvane Dravel - Monitor -  Ora: " + longTime(services_.clock));
}

QPoint TForm2::firstPosition(QSize desktop, QSize window) {
    return {std::max(0, (desktop.width() - window.width()) / 2),
            std::max(0, (desktop.height() - window.height()) / 2)};
}

QPoint TForm2::ontoScreen(QRect frame, QRect from, QRect to) {
    const QPoint offset = frame.topLeft() - from.topLeft();
    int x = to.left() + offset.x();
    int y = to.top() + offset.y();
    x = std::min(x, to.left() + to.width() - frame.width());
    y = std::min(y, to.top() + to.height() - frame.height());
    return {x, y};
}

void TForm2::ShowMonitor() {
    if (isVisible()) return;
    if (!shownBefore_) {
        // The whole desktop, all screens together; where its corner lies does not enter.
        QSize desktop;
        if (const QScreen* screen = QGuiApplication::primaryScreen())
            desktop = screen->virtualGeometry().size();
        PlaceByOuterSize([desktop](QSize outer) { return firstPosition(desktop, outer); });
        shownBefore_ = true;
    }
    // With several screens it comes up on the screen of the main window, whose button shows it.
    const QScreen* mine = QGuiApplication::screenAt(frameGeometry().center());
    const QScreen* target = form1_.screen();
    if (mine && target && mine != target)
        move(ontoScreen(frameGeometry(), mine->geometry(), target->geometry()));
    show();
    raise();
    activateWindow();
    BitBtn1->setFocus(Qt::ActiveWindowFocusReason);
}

void TForm2::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        BitBtn1->click();
        return;
    default:
        TForm::keyPressEvent(event);
    }
}

void TForm2::BitBtn1Click() {
    hide();
    form1_.SetWindowState(TForm::WindowState::Normal);
}

void TForm2::FormClose() {
    form1_.SetWindowState(TForm::WindowState::Normal);
}

} // namespace cd
