// The source list's thumbnails: decoded at reduced size on threads of their own (a file's own
// thumbnail where it has one, scaled JPEG decoding, the preview decoders), kept while the program
// runs (up to a memory budget, the least recently shown going first), and asked for only when
// the thumbnail view paints an entry. The pages asked for last are decoded first, so that the
// entries in view come before those scrolled past.
#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <deque>
#include <mutex>

class TThumbnails : public QObject {
  Q_OBJECT

 public:
  // Thumbnails fit this square.
  static constexpr int kSide = 96;

  explicit TThumbnails(QObject* parent);
  ~TThumbnails() override;

  // The thumbnail of a page when it is decoded (a file that could not be decoded gets the
  // generic file picture); otherwise the decode is asked for and a blank stand-in returned.
  QPixmap Get(const QString& path, int page);
  // Pages waiting to be decoded or being decoded.
  int Pending() const;
  // Forgets every thumbnail (the next Get decodes again).
  void Clear();

 signals:
  // Thumbnails arrived (at most a few times a second): the view repaints.
  void Arrived();

 private:
  struct TRequest {
    QString path;
    int page = 0;
    QString key;
  };
  void Work();
  void Store(const QString& key, const QImage& image);

  QCache<QString, QPixmap> cache_;
  QSet<QString> pending_;  // asked for and not arrived (GUI thread only)
  QPixmap blank_;
  QPixmap unreadable_;
  QTimer arrivedTimer_;
  QThreadPool pool_;

  mutable std::mutex mutex_;
  std::deque<TRequest> queue_;  // newest at the back; workers take from the back
  int workers_ = 0;             // guarded by mutex_
  bool stopping_ = false;       // guarded by mutex_
};
