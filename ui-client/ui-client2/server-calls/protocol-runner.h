#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>

#include "include/system-db-data.h"
#include "lib/channel/channel.h"
#include "protocol/pobject.h"
#include "protocol/pstream.h"

// One request to one server over a channel of its own, run on its task's
// thread. The abort slot runs in the aborting thread and only raises the
// flag the channel polls; the progress slot runs on the task's thread and
// sees either no stream or a whole one.
class ProtocolRunner : public QObject {
    Q_OBJECT

public:
    explicit ProtocolRunner(const PathInfo& path_info);
    ~ProtocolRunner() override;

    const PathInfo& getPathInfo() const { return m_path_info; }
    const PObject& getRequest() const { return m_request; }

    // Where replies' files land: DATA/tmp of the client root.
    static QString ReceiveFolder();

    // Held by the run from start to end; the task holds it when it hands
    // the runner over and when it takes it back. Qt's queued calls and
    // thread join already order these, but through locks inside Qt Core
    // that the thread checker does not see; a std::mutex it sees through.
    std::unique_lock<std::mutex> holdRun() { return std::unique_lock<std::mutex>(m_run_mutex); }

public slots:
    void slotStartTask_StartFromDownloadTask();
    void slotAbortTask_StartFromDownloadTask();
    void slotUpdateProgress_StartFromTimer();

signals:
    void sigUpdateProgress_StartToDownloadTask(quint64 progress, quint64 total);
    void sigJobDone_StartToDownloadTask(int code);

protected:
    virtual int buildConnection();
    virtual int makeRequest() = 0;
    virtual int runProtocol(PObject& response) = 0;
    virtual void handleJobDone(int rc, const PObject& response);

    Channel& channel() { return *m_ch; }
    PStream& stream() { return *m_stream; }
    PObject& request() { return m_request; }

private:
    std::mutex m_run_mutex;
    // Guards the stream's creation and end against the progress poll.
    std::mutex m_stream_mutex;
    std::unique_ptr<PStream> m_stream;
    std::unique_ptr<Channel> m_ch;
    PObject m_request;
    PathInfo m_path_info;
    int m_abort = 0;
};
