#pragma once

#include "cycle/Archive.h"
#include "files/PhotoIdentity.h"
#include "imaging/PreviewPhoto.h"
#include "imaging/Raster.h"
#include "platform/sys/Clock.h"
#include "selection/FolderIndex.h"
#include "settings/Advanced.h"
#include "settings/Settings.h"

#include <QSize>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cd {

// What the update cycle reads, asked at the very moment each step needs it. The window answers
// from its controls, so a value is what the control holds at that moment; some fields are asked
// more than once in a run (the working folder, the photo's name, the cut-out's centre and size,
// the final folder and name). That is deliberate: each step reads its controls afresh, as every
// handler does, and a front end that answers from its own record simply gives the same value
// again. Which step reads what, and why again, is said in cycle/UpdateCycle.cpp.
class CycleInput {
public:
    virtual ~CycleInput() = default;

    virtual std::string workFolder() const = 0;
    // The name field: the scan writes the name of the photo it chose into it, and the run is
    // then about the photo the field names (the one found, or whatever it held before when the
    // scan accepted nothing).
    virtual void showName(const std::string& name) = 0;
    virtual std::string photoName() const = 0;
    // The cut-out's centre (never fails) and size (texts, converted where they are used).
    virtual int centreX() const = 0;
    virtual int centreY() const = 0;
    virtual std::string cutWidth() const = 0;
    virtual std::string cutHeight() const = 0;
    virtual std::string finalWidth() const = 0;
    virtual std::string finalHeight() const = 0;
    virtual std::string stampText() const = 0;
    // The date and time follow the stamp's text.
    virtual bool stampTime() const = 0;
    virtual std::string finalFolder() const = 0;
    virtual std::string finalName() const = 0;
    // A dated copy is written beside the final file.
    virtual bool sequenceCopy() const = 0;
    // The free space the dated copies leave on the final folder's file system (nothing: the
    // default floor), and the days they are kept (0: for ever). A front end without these
    // options keeps the defaults.
    virtual FloorSetting freeSpaceFloor() const { return std::nullopt; }
    virtual int retentionDays() const { return 0; }
    // The dated copies are named with a date and time that sort (kIsoCopyNames) rather than
    // the locale's; and the strftime format of the date and time on the stamp (empty: the
    // locale's short date, two blanks, its long time).
    virtual bool isoCopyNames() const { return false; }
    // A working folder that holds no photo yet (a camera that has not started) is nothing new,
    // not a photo that cannot be opened: so for a front end without a window, which has no one
    // to show the file it looked for.
    virtual bool waitsForFirstPhoto() const { return false; }
    virtual std::string stampTimeFormat() const { return {}; }
    // The size the preview will be painted at now, or nothing when it will not be painted
    // (hidden, minimised, no preview at all): its decode then runs beside the cycle's own.
    virtual std::optional<QSize> previewSize() const = 0;
};

// The line stamped on the final image: the stamp's text, then, when the time is stamped, a
// blank and the date and time of `clock` (the locale's short date, two blanks, its long time,
// or as the input's stamp time format writes them).
std::string stampLine(const CycleInput& in, const Clock& clock);

// What the cycle shows, in the order it shows it. Every report is optional.
class CycleObserver {
public:
    virtual ~CycleObserver() = default;
    // The status line: "Caricamento foto in corso..." at the start, "Pronto" after a run that
    // skipped or completed (an error leaves the first text).
    virtual void status(const std::string& /*text*/) {}
    // The photo as loaded, once it decoded, with its size: the preview shows it from then on.
    virtual void photoShown(const std::shared_ptr<const PreviewPhoto>& /*photo*/, int /*width*/,
                            int /*height*/) {}
    // The final image, before anything is encoded or written: a monitor keeps its own copy.
    virtual void monitorImage(const Raster& /*image*/) {}
    // The captions after a completed run: the main window's, then the monitor's.
    virtual void windowCaption(const std::string& /*text*/) {}
    virtual void monitorCaption(const std::string& /*text*/) {}
};

// The last step of a completed run: starting the upload script. Whether it exists or starts is
// not the cycle's concern.
class UploadScript {
public:
    virtual ~UploadScript() = default;
    virtual void start() = 0;
};

// What a run that did not fail did. A failing run throws cd::Error instead, with the message
// the error box shows.
struct CycleResult {
    bool published = false; // otherwise skipped: nothing was read or written
    std::string photoName;  // the photo the run was about, as the name field gave it
    // Its identity when the listing delivered any entry and the photo could be looked at.
    std::optional<PhotoIdentity> photo;
    std::string finalPath;    // empty when skipped
    std::string sequencePath; // empty when no sequence copy was written
    // The photo's data stopped before their end: nothing was published, and the photo is
    // looked at again by the next run.
    bool cutShort = false;
    // The working folder is there but holds no photo, and the input waits for one
    // (waitsForFirstPhoto): nothing was read or written.
    bool noPhoto = false;
    std::size_t finalBytes = 0; // the size of the encoded image
    // The final image's bytes as written, for whatever goes on with the image after the run
    // (the day's time-lapse); empty when skipped.
    std::shared_ptr<const std::vector<unsigned char>> finalImage;
    // The hash of the photo's bytes as read (photoHash), to tell a camera that keeps sending
    // the same frame: set once the photo was read, so also in a run left because its data
    // stopped short (`cutShort`); 0 only when the skip rule passed the photo by unread.
    std::uint64_t photoHash = 0;
    // The dated copies stopped in this run for want of free space (said once, however many
    // runs they stay stopped) or started again; None in every other run. The free space and
    // the floor the copy was weighed against: 0 when no copy was asked for, the disk could not
    // be asked, or (the floor) there is none.
    ArchiveChange archive = ArchiveChange::None;
    std::uint64_t freeBytes = 0;
    std::uint64_t floorBytes = 0;
    // Dated copies removed for their age after this run, by name, in the final file's folder.
    std::vector<std::string> removedCopies;
    std::chrono::milliseconds elapsed{0}; // the whole run, on the monotonic clock
};

// The update cycle: scan, skip decision, load, decode, cut out, stretch, stamp, write, upload,
// and the removal of expired dated copies. It remembers the photo of its last attempt between
// runs, to skip a folder that has not changed (see Attempt in cycle/SkipRule.h), the last
// photo it found cut short, whether the dated copies are paused for want of space, and when it
// last removed expired ones. The scan is the working folder's index, which answers as a full
// listing would without listing the folder at every run, and passes over the final file and
// its sequence copies when they are written into the working folder; "Cerca" asks the same
// index. Nothing else survives a run.
class UpdateCycle {
public:
    explicit UpdateCycle(const Clock& clock, FolderIndex::Options index = {})
        : clock_(clock), index_(std::move(index)) {}

    CycleResult run(CycleInput& input, CycleObserver& observer, UploadScript& upload);

    const std::optional<PhotoIdentity>& lastAttempt() const { return lastAttempt_; }
    FolderIndex& index() { return index_; }
    // The dated copies were held at the floor when the program last ran (the journal says so).
    void resumeArchivePause() { archiveFloor_.resumePaused(); }
    // The photo the program last published before it started, as the journal says it: taken as
    // the last attempt, so that a first run on a folder unchanged since skips.
    void resumeLastAttempt(PhotoIdentity photo) { lastAttempt_ = std::move(photo); }

private:
    const Clock& clock_;
    FolderIndex index_;
    std::optional<PhotoIdentity> lastAttempt_;
    // The last photo left because its data stopped early, to let it through when a run finds
    // it unchanged.
    std::optional<PhotoIdentity> cutShort_;
    ArchiveFloor archiveFloor_;
    Retention retention_;
};

// The flags a front end without the window's check boxes gives beside its settings.
struct SettingsCycleFlags {
    bool sequenceCopy = false; // the window's "Salva seq.", which the file does not keep
    bool waitsForFirstPhoto = false;
};

// The cycle's input over a settings record, for a front end without controls: every value as
// the window holds it right after loading that record; the stamp's time follows `withTime`, the
// dated copy is written when the flag or SalvaSequenza=1 of `advanced` asks for it.
// The name field starts as the record's photo name and then keeps the last name found, as the
// window's field does. Nothing is previewed. The dated copies' floor, retention and names and
// the stamp's time format are read,
// when asked, from `advanced` (the [Avanzate] settings in force, which may change between
// runs), or are the defaults without it.
class SettingsCycleInput final : public CycleInput {
public:
    SettingsCycleInput(Settings settings, SettingsCycleFlags flags,
                       const AdvancedSettings* advanced = nullptr)
        : s_(std::move(settings)), flags_(flags), advanced_(advanced), name_(s_.photoName) {}

    const Settings& settings() const { return s_; }
    SettingsCycleFlags flags() const { return flags_; }

    std::string workFolder() const override { return s_.workFolder; }
    void showName(const std::string& name) override { name_ = name; }
    std::string photoName() const override { return name_; }
    int centreX() const override { return s_.centreX; }
    int centreY() const override { return s_.centreY; }
    std::string cutWidth() const override { return s_.cutW; }
    std::string cutHeight() const override { return s_.cutH; }
    std::string finalWidth() const override { return s_.finalW; }
    std::string finalHeight() const override { return s_.finalH; }
    std::string stampText() const override { return s_.stampText; }
    bool stampTime() const override { return s_.withTime; }
    std::string finalFolder() const override { return s_.finalFolder; }
    std::string finalName() const override { return s_.finalName; }
    // The flag, or SalvaSequenza=1 of [Avanzate].
    bool sequenceCopy() const override {
        return flags_.sequenceCopy || (advanced_ && advanced_->sequenceCopy);
    }
    std::optional<QSize> previewSize() const override { return std::nullopt; }
    FloorSetting freeSpaceFloor() const override {
        return advanced_ ? advanced_->minFreeMiB : std::nullopt;
    }
    int retentionDays() const override { return advanced_ ? advanced_->archiveDays : 0; }
    bool isoCopyNames() const override { return advanced_ && advanced_->isoCopyNames; }
    bool waitsForFirstPhoto() const override { return flags_.waitsForFirstPhoto; }
    std::string stampTimeFormat() const override {
        return advanced_ ? advanced_->stampTimeFormat : std::string();
    }

private:
    Settings s_;
    SettingsCycleFlags flags_;
    const AdvancedSettings* advanced_;
    std::string name_;
};

} // namespace cd
