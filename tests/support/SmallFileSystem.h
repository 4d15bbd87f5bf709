#pragma once

// A small file system of its own (a memory file system of `size` bytes)
// mounted on a temporary folder, to be made read-only or filled up as a
// removable disk or a full partition is. Mounting needs the right to mount:
// `mounted()` is false where it is not granted. Unmounted on destruction.
// Header only.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace testsupport {

class SmallFileSystem {
public:
    explicit SmallFileSystem(qint64 size = 4 * 1024 * 1024) {
        if (!folder_.isValid())
            return;
        const QByteArray options = "size=" + QByteArray::number(size) + ",mode=0777";
        if (::mount("tmpfs", path().toLocal8Bit().constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.constData()) == 0)
            mounted_ = true;
        else
            why_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~SmallFileSystem() {
        if (mounted_)
            ::umount2(path().toLocal8Bit().constData(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    QString whyNot() const { return why_; } // when not mounted
    QString path() const { return folder_.path(); }
    QString filePath(const QString& name) const { return folder_.filePath(name); }

    // Nothing can be written any more, as on a write-protected disk.
    bool makeReadOnly() {
        return ::mount(nullptr, path().toLocal8Bit().constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    // Fills the space left with one file, as a full partition is.
    bool fill() {
        QFile filler(filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(64 * 1024, '\0');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        return true;
    }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
    QString why_;
};

} // namespace testsupport
