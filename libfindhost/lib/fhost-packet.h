#pragma once

// LAN discovery packets: an 8-byte header, then fields of one id byte, one
// length byte and that many value bytes, each field one member of NASINFO.
// Plain functions with the prefix FHOST; they return a length or a count,
// 0 or -1, and log only through the hooks the caller passes.

#include <cstddef>
#include <cstdint>

enum FHOST_PKT_ID {
    PKT_ID_MIN = 0,
    PKT_ID_PACKET_TYPE = 1,
    PKT_ID_DHCP = 16,
    PKT_ID_NAME = 17,
    PKT_ID_IP = 18,
    PKT_ID_NETMASK = 19,
    PKT_ID_GATEWAY = 20,
    PKT_ID_DNS = 21,
    PKT_ID_DNS2 = 22,
    PKT_ID_DOMAIN = 23,
    PKT_ID_CONNECT = 24,
    PKT_ID_MAC = 25,
    PKT_ID_PASSWD = 26,
    PKT_ID_WINS = 27,
    PKT_ID_REMOTE_IP = 30,
    PKT_ID_ERROR_CODE = 31,
    PKT_ID_NEW_DHCP = 32,
    PKT_ID_NEW_NAME = 33,
    PKT_ID_NEW_IP = 34,
    PKT_ID_NEW_NETMASK = 35,
    PKT_ID_NEW_GATEWAY = 36,
    PKT_ID_NEW_DNS = 37,
    PKT_ID_NEW_DNS2 = 38,
    PKT_ID_NEW_DOMAIN = 39,
    PKT_ID_NEW_MAC = 41,
    PKT_ID_NEW_PASSWD = 42,
    PKT_ID_NEW_WINS = 43,
    PKT_ID_NEW_APPLET_PASSWD = 44,
    PKT_ID_NEW_DOMAIN2 = 45,
    PKT_ID_NEW_DOMAIN3 = 46,
    PKT_ID_NEW_DOMAIN4 = 47,
    PKT_ID_NEW_DNS3 = 48,
    PKT_ID_NEW_DATETIME = 49,
    PKT_ID_NEW_TIMEZONE = 50,
    PKT_ID_NEW_ENABLE_NTP = 51,
    PKT_ID_NEW_NTP_PERIOD = 52,
    PKT_ID_NEW_NTP_ADDR1 = 53,
    PKT_ID_NEW_NTP_ADDR2 = 54,
    PKT_ID_NEW_LANG_DIPSPLAY = 55,
    PKT_ID_NEW_LANG_SORT = 56,
    PKT_ID_NEW_LANG_MAIL = 57,
    PKT_ID_NEW_CODEPAGE = 64,
    PKT_ID_NEW_CP_NFS = 65,
    PKT_ID_NEW_CP_FTP = 66,
    PKT_ID_NEW_SMTP_ADDR = 67,
    PKT_ID_NEW_ADM_MAIL1 = 68,
    PKT_ID_NEW_ADM_MAIL2 = 69,
    PKT_ID_NEW_MAIL_TEST = 70,
    PKT_ID_NEW_ENABLE_DISK_CACHE = 71,
    PKT_ID_MODEL = 72,
    PKT_ID_BUILD_NUMBER = 73,
    PKT_ID_USER_NAME = 74,
    PKT_ID_SHARE_NAME = 75,
    PKT_ID_SHARE_RIGHT = 76,
    PKT_ID_SYSMIGRAT_TYPE = 77,
    PKT_ID_USB_DEVICE1 = 80,
    PKT_ID_USB_DEVICE2 = 81,
    PKT_ID_USB_DEVICE_MODEL1 = 82,
    PKT_ID_USB_DEVICE_MODEL2 = 83,
    PKT_ID_USB_DEVICE_TYPE1 = 84,
    PKT_ID_USB_DEVICE_TYPE2 = 85,
    PKT_ID_USB_PTR_ID1 = 86,
    PKT_ID_USB_PTR_ID2 = 87,
    PKT_ID_USB_PTR_STATUS1 = 88,
    PKT_ID_USB_PTR_STATUS2 = 89,
    PKT_ID_USB_PTR_MODE1 = 90,
    PKT_ID_USB_PTR_MODE2 = 91,
    PKT_ID_USB_PTR_MANU_TIMEOUT1 = 92,
    PKT_ID_USB_PTR_MANU_TIMEOUT2 = 93,
    PKT_ID_UID = 96,
    PKT_ID_UNIQUE = 112,
    PKT_ID_SUPPORT_RAID = 113,
    PKT_ID_NEW_PASSWD_LONG = 114,
    PKT_ID_SERIAL = 115,
    PKT_ID_SPAREDISK = 116,
    PKT_ID_ADMIN_HTTP = 117,
    PKT_ID_ADMIN_HTTPS = 118,
    PKT_ID_BHOS_VERSION = 119,
    PKT_ID_BHOS_MODEL = 120,
    PKT_ID_PROGRESS = 121,
    PKT_ID_GUEST = 122,
    PKT_ID_SUPPORT_WOL = 123,
    PKT_ID_SRC_NIC_MAC = 124,
    PKT_ID_DISK_BUILD_NUMBER = 125,
    PKT_ID_DISK_BHOS_VERSION = 126,
    PKT_ID_DISK_BHOS_MODEL = 127,
    PKT_ID_CMS_SLAVE = 128,
    PKT_ID_CRITICAL_VERSION = 144,
    PKT_ID_FILER_STATUS_ID = 160,
    PKT_ID_FILER_STATUS = 161,
    PKT_ID_FIRST_NIC_MAC = 162,
    PKT_ID_OUTIF_INDEX = 163,
    PKT_ID_FINDHOST_VERSION = 164,
    PKT_ID_SERVICE_BITMAP = 165,
    PKT_ID_INFORMATION_TIMEOUT = 166,
    PKT_ID_QUICKCONF_DONE = 167,
    PKT_ID_SUPPORT_BITMAP1 = 176,
    PKT_ID_SUPPORT_BITMAP2 = 177,
    PKT_ID_RUNNING_BITMAP1 = 184,
    PKT_ID_RUNNING_BITMAP2 = 185,
    PKT_ID_SUPPORT_WEBINST = 186,
    PKT_ID_NETPRINTER_COUNT = 187,
    PKT_ID_NETPRINTER_BRAND = 188,
    PKT_ID_NETPRINTER_MODEL = 189,
    PKT_ID_NETPRINTER_NAME = 190,
    PKT_ID_NETPRINTER_MODE = 191,
    PKT_ID_NEW_SERIAL = 192,
    PKT_ID_MAX = 256,
};

enum FHOST_PKT_PTYPE {
    PKT_ID_PTYPE_MIN = 0,
    PKT_ID_PTYPE_BROADCAST_QUERY = 1,
    PKT_ID_PTYPE_BROADCAST_RESPONSE = 2,
    PKT_ID_PTYPE_NETSETTING = 3,
    PKT_ID_PTYPE_QUICKCONF = 4,
    PKT_ID_PTYPE_SHAREACCESS_QUERY = 5,
    PKT_ID_PTYPE_BROADCAST_JUNIOR_RESPONSE = 6,
    PKT_ID_PTYPE_REDIRECTOR_SHARE_QUERY = 7,
    PKT_ID_PTYPE_SHARE_QUERY_RESPONSE = 8,
    PKT_ID_PTYPE_DRAUTH_QUERY = 9,
    PKT_ID_PTYPE_DRAUTH_QUERY_RESPONSE = 10,
    PKT_ID_PTYPE_GROUP_INSTALL = 11,
    PKT_ID_PTYPE_MEM_TEST = 12,
    PKT_ID_PTYPE_SHARE_ENUM = 13,
    PKT_ID_PTYPE_SHARE_ENUM_RESPONSE = 14,
    PKT_ID_PTYPE_BROADCAST_RECOVER = 15,
    PKT_ID_PTYPE_BROADCAST_RECOVER_RESPONSE = 16,
    PKT_ID_PTYPE_MAX = 17,
};

// The fields a packet carried, as bits.
enum FHOST_PKT_MASK {
    PKT_MASK_PKTTYPE = 1,
    PKT_MASK_PKTVER = 2,
    PKT_MASK_HAVE_DHCP = 4,
    PKT_MASK_HAVE_NAME = 8,
    PKT_MASK_HAVE_MAC = 16,
    PKT_MASK_REQ_QUERY = 3,
    PKT_MASK_REQ_SETTING = 31,
};

enum FHOST_FIELD_TYPE {
    FIELD_STRING = 0,
    FIELD_INTEGER = 1,
    FIELD_ARRAY = 2,
    FIELD_TYPE_NUM = 3,
};

enum FHOSTPKT_ENDIAN {
    FHOSTPKT_LITTLE_ENDIAN = 0,
    FHOSTPKT_HOST_ENDIAN = 1,
    FHOSTPKT_KEEP_ENDIAN = 2,
};

enum FHOSTLOG_PRIOR {
    FHOSTLOG_MIN = 0,
    FHOSTLOG_ERR = 1,
    FHOSTLOG_DEBUG = 2,
};

constexpr int FHOSTHeaderSize = 8;
// The longest packet either side writes or reads.
constexpr int FHOST_PKT_MAX_SIZE = 8192;
// The ids one FHOSTSEND lists at most.
constexpr int FHOST_SEND_MAX_IDS = 256;
constexpr int FHOST_NETPRINTER_MAX = 32;
// The text a password holds at most, its pieces joined.
constexpr size_t FHOST_PASSWD_MAX_TEXT = 1536;

struct NPInfo {
    unsigned cElement;
    char szNPBrand[FHOST_NETPRINTER_MAX][64];
    char szNPModel[FHOST_NETPRINTER_MAX][64];
    char szNPName[FHOST_NETPRINTER_MAX][64];
    char szNPMode[FHOST_NETPRINTER_MAX][64];
};

// One server's description. Texts are zero-terminated; IPv4 addresses are
// held in network byte order.
struct NASINFO {
    uint32_t iIPUnknownStatus;
    uint32_t iDisplayed;
    char szName[36];
    char szMac[36];
    char szSrcNICMac[36];
    char szPasswd[1540];
    char szUSBDevice1[20];
    char szUSBDevice2[20];
    char szUSBDeviceModel1[260];
    char szUSBDeviceModel2[260];
    char szUSBPtrID1[128];
    char szUSBPtrID2[128];
    char szUSBPtrStatus1[128];
    char szUSBPtrStatus2[128];
    char szUSBPtrMode1[128];
    char szUSBPtrMode2[128];
    char szUSBPtrManuTimeout1[4];
    char szUSBPtrManuTimeout2[4];
    char szUnique[68];
    char szSerial[12];
    char szFirstNicMac[36];
    char szFilerStatus[68];
    char szDomain[260];
    char szDomain2[260];
    char szDomain3[260];
    char szDomain4[260];
    char szApltPasswd[1540];
    char szDateTime[20];
    char szTimeZone[132];
    char szNTPPeriod[12];
    char szNTP1[260];
    char szNTP2[260];
    char szLangDisplay[36];
    char szLangMail[36];
    char szSMTP[260];
    char szAdmMail1[132];
    char szAdmMail2[132];
    char szUserName[496];
    char szBhosVersion[8];
    char szDiskBhosVersion[8];
    char szBhosModel[48];
    char szDiskBhosModel[48];
    uint32_t ulUSBDeviceType1;
    uint32_t ulUSBDeviceType2;
    uint32_t ulDhcp;
    uint32_t ulIP;
    uint32_t ulNetMask;
    uint32_t ulGateway;
    uint32_t ulDNS;
    uint32_t ulDNS2;
    uint32_t ulDNS3;
    uint32_t ulConnect;
    uint32_t ulWINS;
    uint32_t ulErrCode;
    uint32_t ulRemoteIP;
    uint32_t ulAdminHttp;
    uint32_t ulAdminHttps;
    uint32_t ulFiaPacket;
    uint32_t ulConfigured;
    uint32_t ulModel;
    uint32_t ulBuild;
    uint32_t ulDiskBuild;
    uint32_t ulSupportRAID;
    uint32_t ulFindHostVersion;
    uint32_t ulFilerStatusID;
    uint32_t ulOutIfIndex;
    uint32_t ulPacketType;
    uint32_t ulExpireTime;
    uint32_t ulEnableNTP;
    uint32_t ulLangSort;
    uint32_t ulCodePage;
    uint32_t ulNFSCodePage;
    uint32_t ulFTPCodePage;
    uint32_t ulEnableWriteCache;
    uint32_t ulSendTestMail;
    uint32_t uid;
    uint32_t ulbmapSpareDisk;
    uint64_t ullServiceBitmap;
    uint32_t ulProgress;
    uint32_t ulGuest;
    uint32_t ulCmsSlave;
    uint32_t ulSupportWOL;
    uint64_t ullbmapSupport1;
    uint64_t ullbmapSupport2;
    uint64_t ullbmapRunning1;
    uint64_t ullbmapRunning2;
    uint32_t ulSysMigratType;
    uint32_t ulSupportWebInst;
    NPInfo NetPrntrInfo;
    char szNewSerial[32];
    uint32_t ulCritical;
};

// The caller's log hooks; a missing hook leaves that priority unlogged.
struct FHOSTLOG {
    // Called with 1 before and 0 after a message; -1 drops the message.
    int (*pfuncLocker)(int);
    // Indexed by FHOSTLOG_PRIOR; index FHOSTLOG_MIN holds no hook.
    int (*rgpfuncLog[3])(const char*);
};

// What FHOSTPacketWrite writes: the members of pnasInfo that the first
// nPktID ids of rgPktID stand for, in that order.
struct FHOSTSEND {
    NASINFO* pnasInfo;
    int nPktID;
    FHOST_PKT_ID rgPktID[FHOST_SEND_MAX_IDS];
};

// The packet's length, or 0. *pszPKTOutput is a malloc'ed buffer of
// *pcbPKTOutput bytes, grown with realloc when the packet is longer.
int FHOSTPacketWrite(const FHOSTLOG* pLog, unsigned char** pszPKTOutput, int* pcbPKTOutput,
                     const FHOSTSEND* pfhostSend);

// The number of field bytes read when the packet was accepted, else 0;
// *pnasinfoOutput is cleared first.
int FHOSTPacketRead(const FHOSTLOG* pLog, const unsigned char* szPKTInput, int cbPKTInput,
                    NASINFO* pnasinfoOutput);

// Appends pktID1 and the ids after it (FHOST_PKT_ID values) up to a
// terminating 0; how many were added (a full list takes no more), or -1 for
// a missing list or a first id outside 1 to 255. The first id is an int, as
// a variadic function's last named parameter must not be promoted.
int FHOSTSendPktIDAdd(const FHOSTLOG* pLog, FHOSTSEND* pfhostSend, int pktID1, ...);

// Copies the value into the member pktID stands for (a text keeps its
// terminating zero) and appends the id, also when it is listed already.
// 0; -1 for a bad argument, an unknown id, or a full list (the value is
// copied all the same).
int FHOSTSendPktIDSet(const FHOSTLOG* pLog, FHOSTSEND* pfhostSend, FHOST_PKT_ID pktID,
                      const void* pFieldInput, size_t cbFieldInput);

// Passes one formatted message (at most 8192 bytes) to the hook of its
// priority: the hook's result; 0 when that priority has no hook; -1 without
// hooks, format or a valid priority, or when the locker refuses.
int FHOSTLog(const FHOSTLOG* pfhostLog, FHOSTLOG_PRIOR logPrior, const char* szFmt, ...)
    __attribute__((format(printf, 3, 4)));
