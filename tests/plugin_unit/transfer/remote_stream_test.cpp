// The data loop of uploads and copies against a fake master and chunk server: a source that
// keeps growing is read only up to the length, and nothing is done before the master has the
// last commit and reports exactly the length that was sent.
#include <gtest/gtest.h>

#include <vector>

#include "fake_master.h"
#include "file_data_rig.h"
#include "frame/state.h"
#include "frame/wfx_api.h"
#include "session/mfs_fuse_msgs.h"
#include "transfer/remote_stream.h"

namespace dolmen {
namespace {

using mfs::test::BytesBuilder;
using mfs::test::FakeMsg;
using mfs::test::FakeReply;

constexpr uint32_t kInode = 42;

std::vector<int> gPercents;
int WINAPI Record(int, WCHAR*, WCHAR*, int percent) {
  gPercents.push_back(percent);
  return 0;
}

class RemoteStream : public mfs::test::FileDataTest {
 protected:
  void SetUp() override {
    FileDataTest::SetUp();
    gPercents.clear();
    SetUnicodeCallbacks(1, &Record, nullptr, nullptr);
    // GETATTR and the chunk locations report what the fake master holds, or a length the
    // test imposes.
    auto files = rig.files.Handler();
    rig.session.setRequestHandler([this, files](const FakeMsg& m) {
      if (m.type == mfs::CLTOMA_FUSE_READ_CHUNK) {
        FakeReply r = files(m);
        // header (type, length, message id), then the file's length first
        if (reportLength_ != ~0ull && r.bytes.size() >= 20)
          for (int i = 0; i < 8; ++i) r.bytes[12 + i] = uint8_t(reportLength_ >> (56 - 8 * i));
        return r;
      }
      if (m.type != mfs::CLTOMA_FUSE_GETATTR) return files(m);
      const uint64_t length = reportLength_ != ~0ull ? reportLength_ : rig.files.Length(kInode);
      return FakeReply::Send(mfs::test::Answer(
          m, BytesBuilder().u8('f').u16(0644).u32(0).u32(0).u32(0).u32(0).u32(0).u32(1).u64(length)));
    });
  }
  void TearDown() override { SetUnicodeCallbacks(0, nullptr, nullptr, nullptr); }

  // A local file that grows while it is read: every read is filled to the brim.
  int Stream(uint64_t length) {
    wants_.clear();
    const StreamProgress progress{u"local", u"remote", true, false};
    return StreamToRemote(
        rig.client(), kInode, length,
        [this](uint32_t, uint64_t, uint8_t* buff, uint32_t want) {
          wants_.push_back(want);
          for (uint32_t i = 0; i < want; ++i) buff[i] = uint8_t(i);
          return true;
        },
        progress);
  }

  std::vector<uint32_t> wants_;
  uint64_t reportLength_ = ~0ull;
};

TEST_F(RemoteStream, AGrowingSourceIsReadOnlyToTheLength) {
  const uint64_t length = 2 * 65536 + 10;
  ASSERT_EQ(kFsFileOk, Stream(length));
  EXPECT_EQ((std::vector<uint32_t>{uint32_t(length)}), wants_);  // one batch, cut at the length
  EXPECT_EQ(length, rig.files.Length(kInode));
  EXPECT_EQ((std::vector<int>{0, 50, 100, 100}), gPercents);
}

// A commit refused once is tried again with the chunk; refused every time, a write error.
TEST_F(RemoteStream, AFailedLastCommitIsAWriteError) {
  rig.files.FailNext(mfs::CLTOMA_FUSE_WRITE_CHUNK_END, 22, 1000);
  EXPECT_EQ(kFsFileWriteError, Stream(1000));
  rig.files.FailNext(mfs::CLTOMA_FUSE_WRITE_CHUNK_END, 22, 1);
  EXPECT_EQ(kFsFileOk, Stream(1000));
}

// The commit's own answer counts (refused at every try), even when the master then reports
// the whole length.
TEST_F(RemoteStream, AFailedLastCommitIsAWriteErrorWhateverTheLength) {
  rig.files.FailNext(mfs::CLTOMA_FUSE_WRITE_CHUNK_END, 22, 1000);
  reportLength_ = 1000;
  EXPECT_EQ(kFsFileWriteError, Stream(1000));
}

TEST_F(RemoteStream, ALengthOtherThanTheBytesSentIsAWriteError) {
  reportLength_ = 999;
  EXPECT_EQ(kFsFileWriteError, Stream(1000));
  reportLength_ = 1001;
  EXPECT_EQ(kFsFileWriteError, Stream(1000));
  reportLength_ = 1000;
  EXPECT_EQ(kFsFileOk, Stream(1000));
}

}  // namespace
}  // namespace dolmen
