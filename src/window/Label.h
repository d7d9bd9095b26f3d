#pragma once
// TLabel: a caption drawn over whatever lies behind it (no background of its
// own), in its own font and colour, left- or right-aligned, never resized to
// its text. Mouse presses pass to the window, which decides about dragging.
#include <QColor>
#include <QString>
#include <QWidget>

#include <atomic>

class TLabel : public QWidget {
  Q_OBJECT
 public:
  explicit TLabel(QWidget* parent = nullptr);

  void SetCaption(const QString& caption);
  const QString& Caption() const { return caption_; }
  void SetAlignment(Qt::Alignment alignment);
  void SetColor(const QColor& color);
  const QColor& Color() const { return color_; }
  // The worker writes the status line's tag from its own thread.
  int Tag() const { return tag_.load(); }
  void SetTag(int tag) { tag_.store(tag); }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString caption_;
  Qt::Alignment alignment_ = Qt::AlignLeft;
  QColor color_ = Qt::black;
  std::atomic<int> tag_{0};
};
