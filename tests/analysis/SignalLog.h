#pragma once
// Records every emission of one signal with its arguments, like QSignalSpy without QtTest.

#include <QList>
#include <QObject>
#include <QVariant>

namespace brc::test {

class SignalLog {
public:
    template <class Sender, class... Args> SignalLog(Sender* sender, void (Sender::*signal)(Args...))
    {
        QObject::connect(sender, signal, [this](Args... args) {
            m_calls.append(QVariantList{QVariant::fromValue(args)...});
        });
    }
    qsizetype count() const { return m_calls.size(); }
    const QVariantList& at(qsizetype i) const { return m_calls.at(i); }

private:
    QList<QVariantList> m_calls;
};

} // namespace brc::test
