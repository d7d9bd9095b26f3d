#pragma once
// TALProgressBar: the launcher's skinned progress bar, drawn entirely from
// image layers: a background, the part of a full-bar image that matches the
// progress, a peak riding on the bar's leading edge and a decoration on top.
//
// Every setter composes the bar at once into an owned 24-bit off-screen
// bitmap (Composed()) and then shows exactly that bitmap. Positions and limits
// are signed 64-bit and never clamped; any values draw sensibly.
#include <QImage>
#include <QWidget>

#include <cstdint>

#include "skin/BarGeometry.h"

enum TProgressDirection { pdLeftToRight = 0, pdRightToLeft = 1, pdBottomToTop = 2, pdTopToBottom = 3 };

class TALProgressBar : public QWidget {
  Q_OBJECT

 public:
  explicit TALProgressBar(QWidget* parent = nullptr);
  ~TALProgressBar() override;

  // Setters: Background and Bar lose their alpha (they become opaque, colours
  // unchanged) and Background also gives the control its size; Peak and
  // Decoration keep their alpha.
  void SetBackground(const QImage& image);
  void SetBar(const QImage& image);
  void SetPeak(const QImage& image);
  void SetDecoration(const QImage& image);
  // Images of the window's design: all four keep their alpha and the
  // control keeps its size.
  void LoadDesignImages(const QImage& background, const QImage& bar, const QImage& peak, const QImage& decoration);

  void SetPeakX(int offset);
  void SetPeakY(int offset);
  void SetDecorX(int offset);
  void SetDecorY(int offset);
  void SetMin(int64_t value);
  void SetMax(int64_t value);
  void SetPosition(int64_t value);
  void SetProgressDirection(TProgressDirection direction);

  int64_t Min() const { return min_; }
  int64_t Max() const { return max_; }
  int64_t Position() const { return position_; }
  TProgressDirection Direction() const { return direction_; }
  int PeakOffsetX() const { return peakX_; }
  int PeakOffsetY() const { return peakY_; }
  int DecorationOffsetX() const { return decorX_; }
  int DecorationOffsetY() const { return decorY_; }
  const QImage& Background() const { return background_; }
  const QImage& Bar() const { return bar_; }
  const QImage& Peak() const { return peak_; }
  const QImage& Decoration() const { return decoration_; }

  int Tag() const { return tag_; }
  void SetTag(int tag) { tag_ = tag; }

  // Composes the bar into the off-screen bitmap and shows it.
  void Paint();
  // The off-screen 24-bit bitmap (QImage::Format_RGB888) of the last paint.
  const QImage& Composed() const { return bitmap_; }
  // The filled length for the current values and size (0 when the bar is
  // empty), as Paint computes it.
  int64_t FilledLength() const;
  // The values and size the geometry is computed from.
  BarValues Values() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Compose();

  QImage background_, bar_, peak_, decoration_;
  QImage bitmap_;
  TProgressDirection direction_ = pdLeftToRight;
  int peakX_ = 0, peakY_ = 0, decorX_ = 0, decorY_ = 0;
  int64_t min_ = 0, max_ = 100, position_ = 0;
  int tag_ = 0;
};
