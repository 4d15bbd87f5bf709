/*
 * Wraps one C stream as a text file and turns failures into Basic error numbers with their texts.
 * open() gets a descriptor from the system and builds the stream on it; reading, writing and
 * close() then work on that stream, which is null while the file is closed. Their errors stay in
 * error_, while the static file operations hand theirs to the caller's pointer. Failed system
 * calls are translated by ErrorFromSystem; use of a closed file or of the wrong mode goes straight
 * to MakeError.
 */
#include "core/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

struct ErrorText {
    int number;
    const char* description;
};

constexpr ErrorText ErrorTexts[] = {
    {TextFile::BadFileNameOrNumber, "Bad file name or number"},
    {TextFile::FileNotFound, "File not found"},
    {TextFile::DeviceIOError, "Device I/O error"},
    {TextFile::FileAlreadyExists, "File already exists"},
    {TextFile::DiskFull, "Disk full"},
    {TextFile::InputPastEndOfFile, "Input past end of file"},
    {TextFile::TooManyFiles, "Too many files"},
    {TextFile::PermissionDenied, "Permission denied"},
    {TextFile::PathFileAccessError, "Path/File access error"},
    {TextFile::PathNotFound, "Path not found"},
};

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

QString TextFile::Description(int number) {
    for (const ErrorText& text : ErrorTexts)
        if (text.number == number)
            return QString::fromLatin1(text.description);
    // Reached by a number that is not in the table, such as 5.
    return QStringLiteral("Application-defined or object-defined error");
}

TextFile::Error TextFile::MakeError(int number) {
    return Error{number, Description(number)};
}

// Several errno values share one Basic number, and unlisted ones become 75. ENOENT needs a look at
// the disk: for /a/b.txt the result is 53 when /a exists and 76 when it does not.
TextFile::Error TextFile::ErrorFromSystem(int errnoValue, const QString& path) {
    switch (errnoValue) {
    case ENOENT:
        // A missing folder is told apart from a missing file in it.
        return MakeError(QFileInfo(path).absoluteDir().exists() ? FileNotFound : PathNotFound);
    case ENOTDIR:
        return MakeError(PathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
        return MakeError(PermissionDenied);
    case EMFILE:
    case ENFILE:
        return MakeError(TooManyFiles);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return MakeError(DiskFull);
    case EIO:
        return MakeError(DeviceIOError);
    case EEXIST:
        return MakeError(FileAlreadyExists);
    case ENAMETOOLONG:
    case EINVAL:
        return MakeError(BadFileNameOrNumber);
    default:
        return MakeError(PathFileAccessError);
    }
}

TextFile::~TextFile() {
    close();
}

// The source is left with a null stream, so only one object ever closes the file.
TextFile::TextFile(TextFile&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)), path_(std::move(other.path_)),
      mode_(other.mode_), error_(std::move(other.error_)) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed before its pointer is replaced, or its descriptor would
        // leak; the self-assignment test keeps an object from closing its own stream here.
        close();
        stream_ = std::exchange(other.stream_, nullptr);
        path_ = std::move(other.path_);
        mode_ = other.mode_;
        error_ = std::move(other.error_);
    }
    return *this;
}

// Returns false so that callers can record the error and leave in one statement. It reads path_,
// which open() therefore sets before its first system call.
bool TextFile::fail(int errnoValue) {
    error_ = ErrorFromSystem(errnoValue, path_);
    return false;
}

bool TextFile::open(const QString& path, Mode mode) {
    close();
    path_ = path;
    mode_ = mode;
    error_ = {};
    if (path.isEmpty()) {
        error_ = MakeError(PathFileAccessError);
        return false;
    }
    int flags = O_CLOEXEC;
    const char* streamMode = "r";
    switch (mode) {
    case Mode::Input:
        flags |= O_RDONLY;
        break;
    case Mode::Output:
        flags |= O_WRONLY | O_CREAT | O_TRUNC;
        streamMode = "w";
        break;
    case Mode::Append:
        flags |= O_WRONLY | O_CREAT | O_APPEND;
        streamMode = "a";
        break;
    }
    const int fd = ::open(nativePath(path).constData(), flags, 0666);
    if (fd < 0)
        return fail(errno);
    // Opening a folder for reading succeeds on Linux, so the descriptor is checked here and a
    // folder is refused with 75.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        error_ = MakeError(PathFileAccessError);
        return false;
    }
    stream_ = ::fdopen(fd, streamMode);
    if (!stream_) {
        // Saved first because ::close may change errno.
        const int error = errno;
        ::close(fd);
        return fail(error);
    }
    return true;
}

bool TextFile::writeBytes(const QByteArray& bytes) {
    if (!stream_ || mode_ == Mode::Input) {
        error_ = MakeError(BadFileNameOrNumber);
        return false;
    }
    // Cleared so that a stale value is not taken for this failure; if the stream fails without
    // setting errno, EIO stands in and gives 57. The flush belongs to the test because a full disk
    // may show only when the buffer is written out.
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream_) !=
            static_cast<size_t>(bytes.size()) ||
        std::fflush(stream_) != 0) {
        const int error = errno ? errno : EIO;
        std::clearerr(stream_);
        return fail(error);
    }
    return true;
}

bool TextFile::printLine(const QString& text) {
    return writeBytes(text.toUtf8() + "\r\n");
}

bool TextFile::writeQuoted(const QString& text) {
    return writeBytes('"' + text.toUtf8() + "\"\r\n");
}

bool TextFile::readLine(QString& line) {
    if (!stream_ || mode_ != Mode::Input) {
        error_ = MakeError(BadFileNameOrNumber);
        return false;
    }
    QByteArray bytes;
    int c = std::getc(stream_);
    if (c == EOF) {
        if (std::ferror(stream_)) {
            std::clearerr(stream_);
            return fail(EIO);
        }
        error_ = MakeError(InputPastEndOfFile);
        return false;
    }
    while (c != EOF && c != '\n' && c != '\r') {
        bytes.append(static_cast<char>(c));
        c = std::getc(stream_);
    }
    // A CR may be the whole line end or the first half of CR LF, so one byte is read ahead. In
    // "A\rB" the B is pushed back and starts the next line; in "A\r\nB" the LF is dropped.
    if (c == '\r') {
        const int next = std::getc(stream_);
        if (next != '\n' && next != EOF)
            std::ungetc(next, stream_);
    }
    // A read error discards the partial line and leaves the caller's text untouched. A plain end
    // of file after some bytes still yields them as a last line without a line end.
    if (c == EOF && std::ferror(stream_)) {
        std::clearerr(stream_);
        return fail(EIO);
    }
    line = QString::fromUtf8(bytes);
    return true;
}

bool TextFile::atEnd() {
    if (!stream_ || mode_ != Mode::Input)
        return true;
    // Looks one byte ahead and puts it back, so the next readLine() still gets it.
    const int c = std::getc(stream_);
    if (c == EOF)
        return true;
    std::ungetc(c, stream_);
    return false;
}

bool TextFile::seekToEnd() {
    if (!stream_) {
        error_ = MakeError(BadFileNameOrNumber);
        return false;
    }
    if (std::fseek(stream_, 0, SEEK_END) != 0)
        return fail(errno);
    return true;
}

qint64 TextFile::size() const {
    struct stat info {};
    if (!stream_ || ::fstat(::fileno(stream_), &info) != 0)
        return -1;
    return static_cast<qint64>(info.st_size);
}

qint64 TextFile::position() const {
    if (!stream_)
        return -1;
    return static_cast<qint64>(std::ftell(stream_));
}

bool TextFile::close() {
    if (!stream_)
        return true;
    // The pointer is cleared before fclose because the stream is unusable afterwards even when
    // fclose fails; a second close() then finds nothing to do.
    std::FILE* stream = std::exchange(stream_, nullptr);
    errno = 0;
    if (std::fclose(stream) != 0)
        return fail(errno ? errno : EIO);
    return true;
}

qint64 TextFile::Length(const QString& path, Error* error) {
    struct stat info {};
    if (::stat(nativePath(path).constData(), &info) != 0) {
        if (error)
            *error = ErrorFromSystem(errno, path);
        return -1;
    }
    return static_cast<qint64>(info.st_size);
}

bool TextFile::Remove(const QString& path, Error* error) {
    if (::unlink(nativePath(path).constData()) == 0)
        return true;
    if (error)
        *error = ErrorFromSystem(errno, path);
    return false;
}

bool TextFile::Rename(const QString& from, const QString& to, Error* error) {
    if (::rename(nativePath(from).constData(), nativePath(to).constData()) == 0)
        return true;
    if (error)
        *error = ErrorFromSystem(errno, from);
    return false;
}
