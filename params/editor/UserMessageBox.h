// Shows a core box (UserMessage) with the program's own message box.
#pragma once

#include "UserMessage.h"

class QWidget;

// GUI thread; owner may be null.
MessageAnswer ShowUserMessage(QWidget *owner, const UserMessage &box);
// Any thread: from a worker the box appears on the GUI thread with no owner
// and the caller waits for the answer.
MessageAnswer ShowUserMessageFromWorker(const UserMessage &box);
