#include "app/Form1.h"

#include "app/Form2.h"
#include "platform/sys/IntText.h"
#include "settings/Advanced.h"

#include <cstdint>

namespace cd {

namespace {
const std::string kNext = "Prossimo aggiornamento tra :";
const std::string kReady = "Pronto";
} // namespace

// Start, and every tick of the countdown. The countdown only counts its own ticks; Timer3
// alone runs the update cycle. Everything else (reloads, the reset at 0, what a click while
// running does) follows from these steps and the timer rules.
void TForm1::timeron() {
    if (Label6->Caption().empty()) Label6->SetCaption(Edit3->Text());
    Timer2->SetEnabled(true);
    const int seconds = strToInt(Edit3->Text());
    // 32-bit arithmetic as the timer takes it: the product wraps and reads as unsigned.
    Timer3->SetInterval(static_cast<std::uint32_t>(seconds) * 1000u);
    if (!Timer3->Enabled()) {
        Timer3->SetEnabled(true);
        automaticStarted();
    }
    Label4->SetCaption(kNext);
    Form2->Label1->SetCaption(kNext);
    const int count = strToInt(Label6->Caption());
    Label6->SetCaption(intToStr(static_cast<std::int32_t>(static_cast<std::uint32_t>(count) - 1u)));
    Form2->Label2->SetCaption(Label6->Caption());
    if (Label6->Caption() == "0") {
        Label4->SetCaption(kReady);
        Label6->SetCaption("");
        Form2->Label1->SetCaption(kReady);
        Form2->Label2->SetCaption("");
    }
}

void TForm1::timeroff() {
    if (Timer3->Enabled()) automaticStopped("user");
    Timer2->SetEnabled(false);
    Timer3->SetEnabled(false);
    job_.release(); // a publisher may take the job now
    Label4->SetCaption(kReady);
    Label6->SetCaption("");
    Form2->Label1->SetCaption(kReady);
    Form2->Label2->SetCaption("");
}

// The settings of [Avanzate] are read afresh, so a change to them counts from the next start.
void TForm1::automaticStarted() {
    reporter_.configure(loadAdvancedSettings(settingsPath()));
    status_.configure(reporter_.advanced());
    reporter_.watchStarted({{"by", "window"}, {"period", Edit3->Text()}});
}

void TForm1::automaticStopped(const char* why) {
    reporter_.watchStopped({{"by", "window"}, {"why", why}});
}

} // namespace cd
