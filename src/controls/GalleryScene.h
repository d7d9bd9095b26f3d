#pragma once
// The scene of the controls' gallery: four image buttons (enabled, disabled,
// held down, hovered) animated from a 48-frame strip, and four progress bars,
// one per direction, over a painted background. All images are generated in
// code. Built frozen, the scene is fully deterministic, so a test can build
// it offscreen and compare it with what the gallery shows on a real display.
#include <QImage>
#include <QWidget>

#include <array>

#include "controls/ALProgressBar.h"
#include "controls/ImgBtn.h"

class GalleryScene : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kButtonWidth = 158;
  static constexpr int kButtonHeight = 36;
  static constexpr int kFrames = 48;

  explicit GalleryScene(bool frozen, QWidget* parent = nullptr);

  // Moves the bars one step (nothing when frozen); the buttons animate on
  // their own timers.
  void Tick();

  // Objects named EnabledBtn, DisabledBtn, DownBtn, OverBtn.
  std::array<TImgBtn*, 4> buttons{};
  // Indexed by TProgressDirection; named Bar0 .. Bar3.
  std::array<TALProgressBar*, 4> bars{};

  // The PNG frame strip of a button state (0 up, 1 over, 2 down): frame 0
  // whole, later blocks as XOR colour deltas to the frame before.
  static QByteArray StripPng(int variant);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage background_;
  bool frozen_;
  int ticks_ = 0;
};
