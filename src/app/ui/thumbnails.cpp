#include "app/ui/thumbnails.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QStyle>
#include <algorithm>

#include "app/core/source_files.h"
#include "app/ui/bitmap_image.h"
#include "image/bitmap.h"
#include "platform/work_pool.h"

namespace {

// About 64 MB of thumbnails (the cache counts kilobytes).
constexpr int kCacheKilobytes = 64 * 1024;
// Requests beyond this many are dropped, oldest first: they were scrolled past, and are asked for
// again when they come back into view.
constexpr size_t kMaxQueued = 400;

QString KeyOf(const QString& path, int page) {
  return path + QLatin1Char('\n') + QString::number(page);
}

// A square of the thumbnail size with `picture` centred on it.
QPixmap Framed(const QPixmap& picture) {
  QPixmap square(TThumbnails::kSide, TThumbnails::kSide);
  square.fill(Qt::transparent);
  QPainter painter(&square);
  painter.drawPixmap((TThumbnails::kSide - picture.width()) / 2,
                     (TThumbnails::kSide - picture.height()) / 2, picture);
  return square;
}

}  // namespace

TThumbnails::TThumbnails(QObject* parent) : QObject(parent), cache_(kCacheKilobytes) {
  QPixmap blank(TThumbnails::kSide - 16, TThumbnails::kSide - 16);
  blank.fill(QColor(0xE4, 0xE4, 0xE4));
  blank_ = Framed(blank);
  unreadable_ = Framed(QApplication::style()->standardIcon(QStyle::SP_FileIcon).pixmap(48, 48));
  // One decoder thread fewer than there are processors, so that the window keeps one.
  pool_.setMaxThreadCount(std::max(1, qv::ProcessorCount() - 1));
  arrivedTimer_.setSingleShot(true);
  arrivedTimer_.setInterval(100);
  connect(&arrivedTimer_, &QTimer::timeout, this, &TThumbnails::Arrived);
}

TThumbnails::~TThumbnails() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  pool_.waitForDone();
}

QPixmap TThumbnails::Get(const QString& path, int page) {
  const QString key = KeyOf(path, page);
  if (const QPixmap* cached = cache_.object(key)) return cached->isNull() ? unreadable_ : *cached;
  if (pending_.contains(key)) {
    // Asked again: it is in view now, so it moves to the front.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&key](const TRequest& r) { return r.key == key; });
    if (it != queue_.end() && it + 1 != queue_.end()) {
      TRequest request = *it;
      queue_.erase(it);
      queue_.push_back(std::move(request));
    }
    return blank_;
  }
  pending_.insert(key);
  bool start = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({path, page, key});
    while (queue_.size() > kMaxQueued) {
      pending_.remove(queue_.front().key);
      queue_.pop_front();
    }
    if (workers_ < pool_.maxThreadCount()) {
      ++workers_;
      start = true;
    }
  }
  if (start) pool_.start([this] { Work(); });
  return blank_;
}

int TThumbnails::Pending() const {
  return static_cast<int>(pending_.size());
}

void TThumbnails::Clear() {
  cache_.clear();
}

void TThumbnails::Work() {
  for (;;) {
    TRequest request;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || queue_.empty()) {
        --workers_;
        return;
      }
      request = std::move(queue_.back());
      queue_.pop_back();
    }
    TImBitmap bitmap;
    QImage image;
    try {
      if (LoadThumbnail(QFile::encodeName(request.path).toStdString(), request.page, kSide,
                        bitmap)) {
        image = ToQImage(bitmap);
      }
    } catch (const std::exception&) {
      image = QImage();  // shown as a file that could not be decoded
    }
    // Pixmaps belong to the window's thread: the image goes there.
    QMetaObject::invokeMethod(
        this, [this, key = request.key, image] { Store(key, image); }, Qt::QueuedConnection);
  }
}

void TThumbnails::Store(const QString& key, const QImage& image) {
  pending_.remove(key);
  auto* pixmap = new QPixmap(image.isNull() ? QPixmap() : Framed(QPixmap::fromImage(image)));
  const int kilobytes = std::max(1, static_cast<int>(pixmap->width() * pixmap->height() / 256));
  cache_.insert(key, pixmap, kilobytes);
  if (!arrivedTimer_.isActive()) arrivedTimer_.start();
}
