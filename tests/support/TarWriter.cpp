/*
 * Makes tar files on disk in two ways. writeTar passes entries to libarchive in the order given,
 * without checking names or targets, so repeated or odd paths reach the archive.
 * writeTarHeaderOnly goes around libarchive and lays out the raw header block itself, because no
 * data may follow the size it declares. When the output file can't be opened, both record a test
 * failure and return, so the calling test goes on.
 */
#include "support/TarWriter.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ambervale::testing {

void writeTar(const std::filesystem::path& archivePath, const std::vector<TarEntry>& entries, bool gzip) {
    archive* a = archive_write_new();
    // Restricted pax writes a plain ustar header unless an entry needs more, such as a very long
    // name.
    archive_write_set_format_pax_restricted(a);
    if (gzip)
        archive_write_add_filter_gzip(a);
    if (archive_write_open_filename(a, archivePath.c_str()) != ARCHIVE_OK) {
        ADD_FAILURE() << "cannot write " << archivePath << ": " << archive_error_string(a);
        archive_write_free(a);
        return;
    }
    for (const TarEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        archive_entry_set_mtime(entry, 1'700'000'000, 0);
        switch (e.kind) {
        case TarEntry::Kind::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case TarEntry::Kind::folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TarEntry::Kind::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.c_str());
            break;
        case TarEntry::Kind::hardlink:
            archive_entry_set_filetype(entry, AE_IFREG);
            // libarchive has no file type for hard links: the hardlink target makes a regular
            // entry one.
            archive_entry_set_hardlink(entry, e.target.c_str());
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.data.size()));
            break;
        case TarEntry::Kind::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK)
            ADD_FAILURE() << "cannot add " << e.name << ": " << archive_error_string(a);
        if ((e.kind == TarEntry::Kind::file || e.kind == TarEntry::Kind::hardlink) && !e.data.empty())
            archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

void writeTarHeaderOnly(const std::filesystem::path& archive, const std::string& name, unsigned long long size) {
    // One ustar header block, then nothing: the archive ends where the data would begin.
    std::string header(512, '\0');
    // Cuts the text to the field's width and replaces as many bytes as it inserts, so the header
    // stays 512 bytes; a shorter text leaves NULs behind it.
    auto field = [&](std::size_t offset, std::size_t width, const std::string& text) {
        header.replace(offset, std::min(width, text.size()), text.substr(0, width));
    };
    // Zero-padded octal: octal(0644, 7) gives "0000644", and the eighth byte of its field stays
    // NUL.
    auto octal = [](unsigned long long value, int digits) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%0*llo", digits, value);
        return std::string(buffer);
    };
    field(0, 100, name);
    field(100, 8, octal(0644, 7));
    field(108, 8, octal(0, 7));
    field(116, 8, octal(0, 7));
    field(124, 12, octal(size, 11));
    field(136, 12, octal(1'700'000'000, 11));
    // The checksum counts its own field as eight spaces, so they must be in place before the sum.
    field(148, 8, std::string(8, ' '));
    header[156] = '0';
    field(257, 6, std::string("ustar", 6));
    field(263, 2, "00");
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    // Six digits are enough: 512 bytes of 255 add up to 130560, octal 377000.
    field(148, 8, octal(sum, 6) + std::string(1, '\0') + " ");
    std::FILE* out = std::fopen(archive.c_str(), "wb");
    if (!out) {
        ADD_FAILURE() << "cannot write " << archive;
        return;
    }
    std::fwrite(header.data(), 1, header.size(), out);
    std::fclose(out);
}

} // namespace ambervale::testing
