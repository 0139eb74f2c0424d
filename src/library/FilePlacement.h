#pragma once
// Where the program puts video files it moves, renames and gathers, and the move itself.
// A destination is never overwritten: a taken name gets a number in brackets.

#include <QString>
#include <QStringList>
#include <optional>

namespace brc {

// The folder part of a path: "/a/b.mov" → "/a", "/b.mov" → "/", "b.mov" → "".
QString folderOf(const QString& path);

// The last component of a path: "/a/b.mov" → "b.mov".
QString fileNameOf(const QString& path);

// The folder joined with a name, with one "/" between them.
QString joinPath(const QString& folder, const QString& name);

// A name's extension, the text after its last "." ("" when there is none; a leading or a
// trailing dot does not start one: ".profile" and "notes." have none).
QString extensionOf(const QString& name);

// A path in `folder` where nothing exists yet: the name itself when free, else "a (2).mov",
// "a (3).mov" … ("notes (2)" for a name without an extension). None when the folder or the name
// holds a control character (a NUL would cut the path short) or no free name is found among the
// first maxNumberedNames.
inline constexpr int maxNumberedNames = 10000;
std::optional<QString> uniqueDestinationPath(const QString& folder, const QString& name);

// The reason a move gives when no free name was found in the folder.
QString noFreeNameReason();

// The folder as the file system knows it: symbolic links, "." and ".." resolved, so that two
// spellings of one folder compare equal. A folder that does not exist (yet) is only cleaned.
QString canonicalFolder(const QString& folder);

// The parent folder to propose for gathering the videos: their one common folder when they all
// lie in the same one, else `root` when given and not empty, else the folder of the first video;
// none when there are no videos.
std::optional<QString> gatherParentFolder(const QStringList& videos, const std::optional<QString>& root);

// The name of the folder a gather makes for a tag. Tags come from other devices' share files, so
// the name is made safe to join to the chosen parent: "/" and ":" become "-", and white space,
// line breaks and leading dots are taken off the ends until nothing more goes (".", "..", ". .."
// and hidden names would lead out of the parent or out of sight); "Tag" stands in when nothing is
// left. A tag holding a control character makes no folder at all (see holdsControlCharacter).
QString gatherFolderName(const QString& tag);

// Moves a file to `to`, which must not exist: refused when something is there, and when either
// path holds a NUL. Across file systems the file is copied (contents, permissions and dates),
// flushed with its new folder, and only then removed from its old place; when any step fails the
// copy is removed and the original stays. Returns none when the file is now at `to`, otherwise
// the system's description of what went wrong.
std::optional<QString> moveFile(const QString& from, const QString& to);

} // namespace brc
