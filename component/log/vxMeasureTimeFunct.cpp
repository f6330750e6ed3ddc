/*
 * Supplies the millisecond clock the timeline and the log use, and a pause that is recorded around
 * its sleep. The pause first calls the autotest hook and adds a "Before" timeline entry. It then
 * sleeps, closes that entry with MeasureDuration, and calls the hook again.
 */
#include "component/log/vxMeasureTimeFunct.h"

#include <chrono>
#include <thread>

#include "common/vxCommonFunct.h"
#include "component/log/vxMeasureTime.h"
#include "platform/Component.h"
#include "platform/DateTime.h"

int64_t TickCountMs() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A negative count since the clock's epoch is returned as its absolute value.
  return ms < 0 ? -ms : ms;
}

// Keeps the low 32 bits. For example, 4294967301 ms (2^32 + 5) becomes 5.
uint32_t TickCount32() { return static_cast<uint32_t>(TickCountMs()); }

void SleepMeasured(int AMilliseconds, TComponent* ASender) {
  QString senderName, senderClassName;
  if (ASender) {
    senderClassName = ASender->ClassName();
    senderName = ASender->Name();
  }
  const QString caption = QStringLiteral("Sleep(") + QString::number(AMilliseconds) + QLatin1Char(')');
  const TDateTime duration = AMilliseconds / DateTime::MSecsPerDay;
  const QString guid = QStringLiteral("{4FBDADD2-7B90-42AF-AE12-C5D10F4BF3D8}");
  RedirectedFunctions()->AutotestLogSQL(QString(), QString(), QStringLiteral("Before Sleep"), QString(), caption,
                                        senderName, senderClassName, duration, 0, 22, guid);
  TMeasureTime::Add(ASender, QStringLiteral("Before ") + caption, mtiCommonLog, true);
  // A zero or negative pause skips the sleep, but the hook calls and timeline entries still
  // happen.
  if (AMilliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
  // Ends the "Before" entry, so its duration covers the sleep.
  TMeasureTime::MeasureDuration(nullptr);
  RedirectedFunctions()->AutotestLogSQL(QString(), QString(), QStringLiteral("After Sleep"), QString(), caption,
                                        senderName, senderClassName, duration, 0, 22, guid);
}
