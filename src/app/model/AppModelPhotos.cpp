// The model's photo and colour operations.

#include "app/model/AppModel.h"

#include "app/model/ProfilePhotos.h"
#include "core/profiles/ProfileColors.h"

#include <QImageReader>

namespace ambervale::app {

// Saves before touching the model, so a failed save keeps the old photo and only sets the error.
// The model stores what save returned, not the image passed in.
void AppModel::setPhoto(const QImage& image, const profiles::ClaudeProfile& profile) {
    auto saved = ProfilePhotos::save(image, profile.id());
    if (!saved.ok()) {
        setLastError(saved.error().message);
        return;
    }
    photos_[profile.id()] = saved.value();
    emit changed(Field::photos);
    setLastError(std::nullopt);
}

// Decodes the file and hands over to the other overload. A file that cannot be decoded leaves the
// current photo alone.
void AppModel::setPhoto(const std::filesystem::path& file, const profiles::ClaudeProfile& profile) {
    QImageReader reader(QString::fromStdString(file.string()));
    const QImage image = reader.read();
    if (image.isNull()) {
        setLastError(file.filename().string() + " is not an image.");
        return;
    }
    setPhoto(image, profile);
}

void AppModel::removePhoto(const profiles::ClaudeProfile& profile) {
    (void)ProfilePhotos::remove(profile.id());
    // erase gives 0 when the model held no photo, and then no change is signalled.
    if (photos_.erase(profile.id()))
        emit changed(Field::photos);
}

void AppModel::setColor(const std::optional<std::string>& color, const profiles::ClaudeProfile& profile) {
    if (!services_.desktop)
        return;
    services_.scheduler->offThread(
        this,
        [color, profile, desktop = services_.desktop] {
            return profiles::ProfileManager::setColor(color, profile, *desktop);
        },
        [this, id = profile.id(), name = profile.displayName()](Result<void>&& set) {
            setLastError(set);
            if (set) {
                auto status = statuses_.find(id);
                // Taken from the last stored refresh; a copy that is already open needs a restart
                // to show the colour.
                const bool running = status != statuses_.end() && status->second.desktopRunning;
                setLastNotes({running ? "Colour set. Quit and reopen Claude " + name + " to see it in the Dock."
                                      : std::string("Colour set.")});
            }
            // Runs after a failure too, so the model shows what is really on disk.
            refreshProfiles(true);
        });
}

} // namespace ambervale::app
