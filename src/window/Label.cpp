/*
 * Draws one line of text in the widget's font and a stored colour; the setters store a value and
 * schedule a repaint.
 */
#include "window/Label.h"

#include <QPainter>

TLabel::TLabel(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

void TLabel::SetCaption(const QString& caption) {
  // Setting the same caption again costs no repaint.
  if (caption == caption_) return;
  caption_ = caption;
  update();
}

void TLabel::SetAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void TLabel::SetColor(const QColor& color) {
  color_ = color;
  update();
}

void TLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(color_);
  p.drawText(rect(), static_cast<int>(alignment_ | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs), caption_);
}
