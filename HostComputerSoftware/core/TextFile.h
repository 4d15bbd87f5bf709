#pragma once

// An open text file of the program: the event log, the per-instrument files
// the link keeps open while an instrument is connected, and the test logs of
// the service tools. Lines end with CR LF as the instrument's other tools
// expect; text is UTF-8. Every written line is flushed at once, so a line the
// run engine has written survives a crash of the program.
//
// Failures carry the run-time error number and description an operator sees
// in the program's boxes ("Error # 53; File not found").

#include <QString>
#include <cstdio>

class TextFile {
public:
    enum class Mode {
        Input,  // reading from the start; the file must exist
        Output, // writing a new, empty file (an existing one is emptied)
        Append, // writing after the last byte; a missing file is created
    };

    // Run-time error numbers of file operations.
    enum ErrorNumber : int {
        BadFileNameOrNumber = 52,
        FileNotFound = 53,
        DeviceIOError = 57,
        FileAlreadyExists = 58,
        DiskFull = 61,
        InputPastEndOfFile = 62,
        TooManyFiles = 67, // no free file number: the process may open no more files
        PermissionDenied = 70,
        PathFileAccessError = 75,
        PathNotFound = 76,
    };

    struct Error {
        int number = 0;
        QString description;
    };

    TextFile() = default;
    ~TextFile();
    TextFile(TextFile&& other) noexcept;
    TextFile& operator=(TextFile&& other) noexcept;
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // Opens the file, closing the one this object held before. False with
    // lastError() set when the file cannot be opened.
    bool open(const QString& path, Mode mode);
    bool isOpen() const { return stream_ != nullptr; }
    const QString& path() const { return path_; }
    Mode mode() const { return mode_; }

    // Writes the text and CR LF (Basic's Print #).
    bool printLine(const QString& text);
    // Writes the text in double quotation marks and CR LF (Basic's Write #
    // of one text).
    bool writeQuoted(const QString& text);

    // Reads the next line without its line end (CR LF, LF or a lone CR).
    // False at the end of the file (lastError() InputPastEndOfFile) or on a
    // read error.
    bool readLine(QString& line);
    bool atEnd();

    // Moves to the position after the last byte.
    bool seekToEnd();
    // The file's length in bytes as it stands.
    qint64 size() const;
    // The byte position of the next read or write (Basic's Seek); -1 when
    // the file is closed.
    qint64 position() const;

    // Closes the file; False when what was written could not be completed.
    // Closing a closed file does nothing and succeeds.
    bool close();

    const Error& lastError() const { return error_; }

    // A file's length in bytes (Basic's FileLen); -1 with the error when it
    // does not exist or cannot be looked at.
    static qint64 Length(const QString& path, Error* error = nullptr);
    // Deletes a file (Basic's Kill).
    static bool Remove(const QString& path, Error* error = nullptr);
    // Gives a file another name, replacing any file of that name at once, so
    // there is no moment without a file of either name.
    static bool Rename(const QString& from, const QString& to, Error* error = nullptr);

    // The error of a failed system call on `path` (errno value).
    static Error ErrorFromSystem(int errnoValue, const QString& path);
    static Error MakeError(int number);
    // Basic's description of a run-time error number.
    static QString Description(int number);

private:
    bool fail(int errnoValue);
    bool writeBytes(const QByteArray& bytes);

    std::FILE* stream_ = nullptr;
    QString path_;
    Mode mode_ = Mode::Input;
    Error error_;
};
