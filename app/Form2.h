#pragma once

#include "platform/sys/Timer.h"
#include "platform/widgets/Controls.h"
#include "platform/widgets/Form.h"
#include "platform/widgets/ImageView.h"
#include "platform/widgets/Services.h"

#include <QPoint>
#include <QSize>

#include <memory>

namespace cd {

class TForm1;

// The monitor window: the last published image, a clock, the scheduler's status and count and
// the time of the last update. Created hidden at start-up, only ever shown and hidden.
class TForm2 final : public TForm {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 337;
    static constexpr int kClientHeight = 289;
    static inline const std::string kCaption = "Corvane Dravel - Monitor";

    TForm2(Services& services, TForm1& form1);
    ~TForm2() override;

    TButton* BitBtn1;               // "Chiudi": runs BitBtn1Click; Escape, Enter, Space press it
    TImage* Image1;                 // the final image of the last update, fitted, never enlarged
    TLabel* Label1;                 // the scheduler's status, as Label4 of the main window
    TLabel* Label2;                 // the countdown beside it, as Label6 of the main window
    std::unique_ptr<TTimer> Timer1; // every second from creation, shown or not: AggiornaClock
    TLabel* Label3;                 // "Ultimo aggiornamento : ", when the last publishing run ended

    void AggiornaClock(); // Timer1: the clock in the caption
    void BitBtn1Click();  // "Chiudi": hides this window, the main window back to normal
    void FormClose();     // closed from the title bar: hidden, the main window back to normal

    // Makes the window visible and active; the first time at the desktop centre, later where
    // it was left. Nothing at all when it is already visible.
    void ShowMonitor();

    // Where the first showing puts a window of the given outer size on a desktop of the given
    // size: the centre, truncated, never above or left of the origin.
    static QPoint firstPosition(QSize desktop, QSize window);
    // Where a window (outer frame `frame`) lying on screen `from` goes when brought onto screen
    // `to`: the same offset from the screen's top-left corner, pulled back so that it does not
    // extend past the right or bottom edge of `to`.
    static QPoint ontoScreen(QRect frame, QRect from, QRect to);

protected:
    // Escape, Enter and Space all mean "Chiudi".
    void keyPressEvent(QKeyEvent* event) override;

private:
    Services& services_;
    TForm1& form1_;
    bool shownBefore_ = false;
};

} // namespace cd
