#include "shotmanagement/TimelineWidget.h"

TimelineWidget::TimelineWidget(QWidget* parent) : QGraphicsView(parent) {}
