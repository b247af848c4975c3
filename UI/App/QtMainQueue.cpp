#include "UI/App/QtMainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>

namespace corvane {

QtMainQueue::QtMainQueue(QObject* context) : context_(context) {}

QtMainQueue::~QtMainQueue()
{
    close();
    // Work still queued for the GUI thread goes first, while the timer services it may
    // own still exist.
    QCoreApplication::removePostedEvents(context_, QEvent::MetaCall);
    shutDown();
}

void QtMainQueue::enqueue(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
}

} // namespace corvane
