// Writing a query from a NASINFO and reading an answer into one.

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "libfindhost/lib/fhost-internal.h"

namespace {

// WritePacket's output starts with these bytes, and FHOSTPacketRead refuses any packet that does
// not.
const unsigned char kHeader[FHOSTHeaderSize] = {0x12, 0x34, 0x56, 0x78, 'Q', 'U', 'I', 'L'};

// More fields than any answer carries: a packet with more is taken for an
// attack and refused.
constexpr int kMaxFields = 64;

// Passwords longer than one field go out as a PKT_ID_NEW_PASSWD piece and
// PKT_ID_NEW_PASSWD_LONG pieces; an empty one as one empty piece.
int WritePassword(const FHOSTLOG* pLog, unsigned char* pOut, int cbLeft, const NASINFO* pnasInfo)
{
    const char* text = pnasInfo->szPasswd;
    size_t left = strnlen(text, sizeof pnasInfo->szPasswd);
    FHOST_PKT_ID id = PKT_ID_NEW_PASSWD;
    int written = 0;
    // Testing at the end lets an empty password go through once, which gives its single empty
    // field.
    do {
        const size_t piece = left < 255 ? left : 255;
        const int field = FHOSTPutField(pOut + written, cbLeft - written, id, text, piece);
        if (field < 0) {
            FHOST_ERR(pLog, "%s:%d fail to write!\n");
            return -1;
        }
        written += field;
        text += piece;
        left -= piece;
        id = PKT_ID_NEW_PASSWD_LONG;
    } while (left > 0);
    return written;
}

int WriteField(const FHOSTLOG* pLog, FHOST_PKT_ID pktID, unsigned char* pOut, int cbLeft,
               const NASINFO* pnasInfo)
{
    const FIELD_ATTRIB* row = FHOSTFindFieldAttrib(pktID);
    // An id without a row and a kind without a parser both end as nullptr and are reported as one
    // error.
    const FIELD_PARSER* parser = row != nullptr ? FHOSTFindFieldParser(row->fieldType) : nullptr;
    if (parser == nullptr) {
        FHOST_ERR(pLog, "%s:%d unknown PKT-ID: [0x%X]\n", pktID);
        return -1;
    }
    const int written = parser->pfuncWriter(pLog, row, pOut, cbLeft, pnasInfo);
    if (written < 0)
        FHOST_ERR(pLog, "%s:%d fail to write [0x%X]!\n", pktID);
    return written;
}

// A piece of a long password, appended to what the record holds.
int ReadPasswordPiece(const unsigned char* pLength, int cbLeft, NASINFO* pnasInfo)
{
    const int length = FHOSTValueLength(pLength, cbLeft);
    if (length < 0)
        return 0;
    const size_t held = strnlen(pnasInfo->szPasswd, FHOST_PASSWD_MAX_TEXT);
    FHOSTCopyText(pnasInfo->szPasswd + held, FHOST_PASSWD_MAX_TEXT + 1 - held, pLength + 1,
                  static_cast<size_t>(length));
    return 1 + length;
}

// Both bounds are exclusive, which keeps PKT_ID_MIN free to end the id list of FHOSTSendPktIDAdd.
bool ValidId(int pktID)
{
    return pktID > PKT_ID_MIN && pktID < PKT_ID_MAX;
}

} // namespace

// Returns the packet's length, or 0 on failure. *pszPKTOutput must be null with a size of 0 or
// come from malloc, because it may be reallocated; it stays the caller's to free. *pcbPKTOutput is
// the buffer's capacity, not the packet's length: a 40-byte packet in a 512-byte buffer leaves it
// at 512 and returns 40.
int FHOSTPacketWrite(const FHOSTLOG* pLog, unsigned char** pszPKTOutput, int* pcbPKTOutput,
                     const FHOSTSEND* pfhostSend)
{
    FHOST_CHECK_ARG(pLog, pszPKTOutput != nullptr && pcbPKTOutput != nullptr && *pcbPKTOutput >= 0, 0);
    FHOST_CHECK_ARG(pLog, *pszPKTOutput != nullptr || *pcbPKTOutput == 0, 0);
    FHOST_CHECK_ARG(pLog, pfhostSend != nullptr && pfhostSend->pnasInfo != nullptr, 0);
    FHOST_CHECK_ARG(pLog, pfhostSend->nPktID > 0 && pfhostSend->nPktID <= FHOST_SEND_MAX_IDS, 0);

    // The packet is built here first, so a field that fails leaves the caller's buffer and size
    // unchanged.
    unsigned char work[FHOST_PKT_MAX_SIZE];
    std::memcpy(work, kHeader, sizeof kHeader);
    int length = FHOSTHeaderSize;
    for (int i = 0; i < pfhostSend->nPktID; ++i) {
        const FHOST_PKT_ID id = pfhostSend->rgPktID[i];
        // WritePassword produces these pieces itself when PKT_ID_NEW_PASSWD is in the list.
        if (id == PKT_ID_NEW_PASSWD_LONG)
            continue;
        const int written =
            id == PKT_ID_NEW_PASSWD
                ? WritePassword(pLog, work + length, FHOST_PKT_MAX_SIZE - length, pfhostSend->pnasInfo)
                : WriteField(pLog, id, work + length, FHOST_PKT_MAX_SIZE - length, pfhostSend->pnasInfo);
        if (written < 0)
            return 0;
        length += written;
    }

    if (*pcbPKTOutput < length) {
        // The result goes to its own variable because a failed realloc leaves the old block valid
        // and still owned by the caller.
        auto* grown = static_cast<unsigned char*>(std::realloc(*pszPKTOutput, static_cast<size_t>(length)));
        if (grown == nullptr) {
            FHOST_ERR(pLog, "%s:%d Reallocate memory failed!\n");
            return 0;
        }
        *pszPKTOutput = grown;
        *pcbPKTOutput = length;
    }
    std::memcpy(*pszPKTOutput, work, static_cast<size_t>(length));
    return length;
}

// Returns the number of bytes read behind the header, or 0 when the packet is refused. The record
// is zeroed first even if the header is wrong, and may be partly filled when 0 is returned, so its
// contents count only with a positive result.
int FHOSTPacketRead(const FHOSTLOG* pLog, const unsigned char* szPKTInput, int cbPKTInput,
                    NASINFO* pnasinfoOutput)
{
    FHOST_CHECK_ARG(pLog, szPKTInput != nullptr && cbPKTInput >= 0 && pnasinfoOutput != nullptr, 0);
    std::memset(pnasinfoOutput, 0, sizeof *pnasinfoOutput);
    if (cbPKTInput <= FHOSTHeaderSize || std::memcmp(szPKTInput, kHeader, sizeof kHeader) != 0)
        return 0;

    // Collects one mask value for each kind of field that was read, to be checked against the
    // required sets at the end.
    unsigned long mask = 0;
    int fields = 0;
    int previous_id = PKT_ID_MIN;
    int element = 0;
    int offset = FHOSTHeaderSize;
    // An id as the packet's last byte, without its length, ends the fields.
    while (offset + 1 < cbPKTInput) {
        // Unknown fields count too; the 65th field ends the reading.
        if (++fields > kMaxFields) {
            FHOST_DEBUG(pLog, "%s:%d Maybe some virus try to hack me\n");
            return 0;
        }
        const int id = szPKTInput[offset];
        // Counts the place within an unbroken run of one id: the ids A A B A give 0, 1, 0, 0.
        // Readers of array members get it as their index.
        element = id == previous_id ? element + 1 : 0;
        previous_id = id;
        const unsigned char* value_length = szPKTInput + offset + 1;
        // Counts from the length byte to the end of the packet. The loop condition makes it at
        // least 1, so the length byte can be read.
        const int left = cbPKTInput - offset - 1;

        const FIELD_ATTRIB* row = FHOSTFindFieldAttrib(static_cast<FHOST_PKT_ID>(id));
        const FIELD_PARSER* parser = row != nullptr ? FHOSTFindFieldParser(row->fieldType) : nullptr;
        if (parser != nullptr) {
            const int consumed = parser->pfuncReader(pLog, row, value_length, left, pnasinfoOutput, element);
            // An empty value consumes its length byte and so counts as present; a refused one
            // consumes nothing and sets no bit. The id byte is added in either case, so the loop
            // always moves forward.
            if (consumed > 0)
                mask |= row->ulMaskValue;
            offset += 1 + consumed;
        } else if (id == PKT_ID_NEW_PASSWD_LONG) {
            offset += 1 + ReadPasswordPiece(value_length, left, pnasinfoOutput);
        } else {
            FHOST_DEBUG(pLog, "%s:%d unknown id: [0x%02X] at offset (%d)\n", id, offset - FHOSTHeaderSize);
            const int length = FHOSTValueLength(value_length, left);
            // Steps over id, length byte and value, so that an id this table does not know does
            // not stop the reading.
            offset += 2 + (length > 0 ? length : 0);
        }
    }

    // When the packet carried no new serial, the record gets the plain one there, and callers can
    // rely on szNewSerial in both cases.
    if (pnasinfoOutput->szNewSerial[0] == '\0')
        FHOSTCopyText(pnasinfoOutput->szNewSerial, sizeof pnasinfoOutput->szNewSerial,
                      pnasinfoOutput->szSerial, sizeof pnasinfoOutput->szSerial);
    // The count never claims more printers than the arrays hold.
    if (pnasinfoOutput->NetPrntrInfo.cElement > FHOST_NETPRINTER_MAX)
        pnasinfoOutput->NetPrntrInfo.cElement = FHOST_NETPRINTER_MAX;

    if ((mask & PKT_MASK_REQ_QUERY) != PKT_MASK_REQ_QUERY) {
        FHOST_DEBUG(pLog, "%s:%d Basic is not satifsfied\n");
        return 0;
    }
    // Network-setting packets must carry further fields on top of the basic ones.
    if (pnasinfoOutput->ulPacketType == PKT_ID_PTYPE_NETSETTING &&
        (mask & PKT_MASK_REQ_SETTING) != PKT_MASK_REQ_SETTING) {
        FHOST_ERR(pLog, "%s:%d not enough fields for netsetting 0x%X\n", static_cast<unsigned>(mask));
        return 0;
    }
    return offset - FHOSTHeaderSize;
}

// The ids after pktID1 must end with PKT_ID_MIN, or va_arg reads past the arguments. Returns how
// many were added: A, B, PKT_ID_MIN gives 2. An invalid id or a full list stops the adding, but
// the ids before it stay in the list.
int FHOSTSendPktIDAdd(const FHOSTLOG* pLog, FHOSTSEND* pfhostSend, int pktID1, ...)
{
    FHOST_CHECK_ARG(pLog, pfhostSend != nullptr, -1);
    FHOST_CHECK_ARG(pLog, pfhostSend->nPktID >= 0 && pfhostSend->nPktID <= FHOST_SEND_MAX_IDS, -1);
    FHOST_CHECK_ARG(pLog, ValidId(pktID1), -1);
    va_list more;
    va_start(more, pktID1);
    int added = 0;
    for (int id = pktID1; id != PKT_ID_MIN; id = va_arg(more, int)) {
        if (!ValidId(id)) {
            FHOST_ERR(pLog, "%s:%d Invaild Argument (%s)=[%d]\n", "ValidId(id)", 0);
            break;
        }
        if (pfhostSend->nPktID == FHOST_SEND_MAX_IDS) {
            FHOST_ERR(pLog, "%s:%d PKT-ID list full, [0x%X] not added\n", id);
            break;
        }
        pfhostSend->rgPktID[pfhostSend->nPktID++] = static_cast<FHOST_PKT_ID>(id);
        ++added;
    }
    va_end(more);
    return added;
}

// Stores the value in the caller's NASINFO and lists the id, so that FHOSTPacketWrite sends it.
// Returns 0, or -1 on failure.
int FHOSTSendPktIDSet(const FHOSTLOG* pLog, FHOSTSEND* pfhostSend, FHOST_PKT_ID pktID,
                      const void* pFieldInput, size_t cbFieldInput)
{
    FHOST_CHECK_ARG(pLog, pfhostSend != nullptr && pfhostSend->pnasInfo != nullptr, -1);
    FHOST_CHECK_ARG(pLog, pfhostSend->nPktID >= 0 && pfhostSend->nPktID <= FHOST_SEND_MAX_IDS, -1);
    FHOST_CHECK_ARG(pLog, pFieldInput != nullptr && ValidId(pktID), -1);
    const FIELD_ATTRIB* row = FHOSTFindFieldAttrib(pktID);
    if (row == nullptr || row->fieldType == FIELD_TYPE_NUM) {
        FHOST_ERR(pLog, "%s:%d unknown PKT-ID: [0x%X]\n", pktID);
        return -1;
    }
    unsigned char* member = FHOSTMember(pfhostSend->pnasInfo, row);
    if (row->fieldType == FIELD_INTEGER) {
        // Clearing first leaves no old bytes behind when the input is shorter than the member; a
        // longer input is cut to the member's size.
        std::memset(member, 0, row->uiLength);
        std::memcpy(member, pFieldInput, cbFieldInput < row->uiLength ? cbFieldInput : row->uiLength);
    } else {
        // A password holds no more than its pieces can bring back.
        const bool password = row->uiOffset == offsetof(NASINFO, szPasswd);
        const size_t width = password ? FHOST_PASSWD_MAX_TEXT + 1 : row->uiLength;
        FHOSTCopyText(reinterpret_cast<char*>(member), width, pFieldInput, cbFieldInput);
    }
    if (pfhostSend->nPktID == FHOST_SEND_MAX_IDS) {
        FHOST_ERR(pLog, "%s:%d PKT-ID list full, [0x%X] not added\n", pktID);
        return -1;
    }
    pfhostSend->rgPktID[pfhostSend->nPktID++] = pktID;
    return 0;
}
