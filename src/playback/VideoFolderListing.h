#pragma once
// A folder's videos: every video file in it and its subfolders, hidden files and folders left
// out, in natural order of the path relative to the folder. Plain synchronous calls for worker
// threads; an unreadable folder or entry is skipped.

#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace brc {

// Full paths, in the order a folder playlist plays them. When `cancel` turns true the listing
// stops early and returns what it has (callers then drop it).
QStringList listVideos(const QString& folder, const std::atomic<bool>* cancel = nullptr);

// How many videos listVideos would give, without building the list.
int countVideos(const QString& folder);

// Why a path handed in from outside (the command line, another launch, a file manager) cannot be
// opened, naming it: it is missing, a symbolic link that loops or leads nowhere, cannot be read,
// or is neither a file nor a folder (a named pipe, a device). None for a readable file or folder.
std::optional<QString> whyNotOpenable(const QString& path);

} // namespace brc
