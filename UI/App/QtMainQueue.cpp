#include "UI/App/QtMainQueue.h"

#include <QMetaObject>

namespace corvane {

QtMainQueue::QtMainQueue(QObject* context) : context_(context) {}

QtMainQueue::~QtMainQueue()
{
    shutDown();
}

void QtMainQueue::enqueue(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

} // namespace corvane
