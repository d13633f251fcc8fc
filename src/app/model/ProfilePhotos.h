#pragma once
// Account photos: one 256 x 256 RGBA PNG per account in "photos" in the support folder, made from
// the centre square of the picture the user gave.

#include "core/common/Result.h"

#include <QImage>
#include <QRect>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ambervale::app::ProfilePhotos {

inline constexpr int side = 256;

// Error codes of save().
inline constexpr const char* notAnImageCode = "notAnImage";
inline constexpr const char* cannotConvertCode = "cannotConvert";

// "<support folder>/photos", from the Paths table at the time of the call.
std::filesystem::path directory();
// The account id with every character outside A-Z, a-z, 0-9, "_" and "-" as "_", then ".png".
std::string fileName(const std::string& accountID);
// The centre square of a picture: side min(w, h), origin ((w - side) / 2, (h - side) / 2) rounded down.
QRect centreSquare(int width, int height);

// Stores the photo and returns the stored image (read back from the PNG, or the given image when
// that fails).
Result<QImage> save(const QImage& image, const std::string& accountID);
// Deletes the account's photo; a missing file is an error.
Result<void> remove(const std::string& accountID);
// The photos that exist and can be read, by account id.
std::map<std::string, QImage> load(const std::vector<std::string>& accountIDs);

} // namespace ambervale::app::ProfilePhotos
