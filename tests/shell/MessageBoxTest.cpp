// The message boxes' test seam: while recording, boxes are noted with their icon, caption and
// text and answered from the queue.
#include "shell/MessageBox.h"

#include <gtest/gtest.h>

using namespace ardentia;

// Checks the recording seam of the message boxes: after StartRecording, each box is noted in order
// with its icon, caption and text. Confirm takes its answer from the queue, and TakeShown hands
// the record over and empties it.
TEST(MessageBox, RecordingNotesEachBoxAndAnswersFromTheQueue) {
    MessageBox::StartRecording();
    MessageBox::Information(nullptr, QStringLiteral("没有文件"));
    MessageBox::QueueAnswer(QMessageBox::Cancel);
    EXPECT_FALSE(MessageBox::Confirm(nullptr, QStringLiteral("删除"), QStringLiteral("确认？")));
    // With the one queued Cancel used up by the box before, this Confirm comes out true.
    EXPECT_TRUE(MessageBox::Confirm(nullptr, QStringLiteral("删除"), QStringLiteral("确认？")));
    MessageBox::Error(nullptr, QStringLiteral("出错了"));

    const std::vector<MessageBox::Shown> shown = MessageBox::TakeShown();
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].icon, QMessageBox::Information);
    // Information was given no caption, so this one is the caption the box supplies itself.
    EXPECT_EQ(shown[0].caption, QStringLiteral("提示信息"));
    EXPECT_EQ(shown[0].text, QStringLiteral("没有文件"));
    EXPECT_EQ(shown[1].icon, QMessageBox::Question);
    EXPECT_EQ(shown[1].caption, QStringLiteral("删除"));
    EXPECT_EQ(shown[3].icon, QMessageBox::Critical);
    EXPECT_EQ(shown[3].caption, QStringLiteral("Ardentia"));
    EXPECT_EQ(shown[3].text, QStringLiteral("出错了"));
    EXPECT_TRUE(MessageBox::TakeShown().empty());
    MessageBox::StopRecording();
}
