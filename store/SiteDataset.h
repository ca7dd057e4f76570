#pragma once
// The list of site records (the main window's AdoSiteInfo): every row of siteinfo held in memory
// in ascending id order, a cursor, and the states browsing / editing / inserting. Every post and
// delete goes to the file at once (or, inside a WriteGroup, when the group ends).
//
// Values are UTF-8 texts or no value (NULL); id is its decimal text. A pending record (after
// append or edit) holds its values apart from the stored rows until post or cancel. Rule for a
// pending record when the list moves to another record or starts an append: it is stored when
// any of its values differs from what it held when it began, and dropped otherwise.

#include "store/SiteSchema.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ardentia {

class SiteDatabase;
namespace sqlite {
class Statement;
}

enum class DatasetState { Inactive, Browsing, Editing, Inserting };

// Followers of the list (a grid model). The "about to" calls come before the list changes, the
// others after, so that a Qt model can wrap them in its begin/end calls. Nothing is sent while
// the controls are disabled; EnableControls then sends one reset when any data changed, and the
// state and current row as they are.
class SiteDatasetListener {
public:
    virtual ~SiteDatasetListener() = default;
    virtual void rowAboutToBeInserted(int row) {}
    virtual void rowInserted(int row) {}
    virtual void rowAboutToBeRemoved(int row) {}
    virtual void rowRemoved(int row) {}
    virtual void rowChanged(int row) {} // a value of the row changed (typed, stored, cancelled)
    virtual void aboutToReset() {}
    virtual void reset() {}                 // opened, closed, reloaded: read everything again
    virtual void currentChanged(int row) {} // -1 when there is no current record
    virtual void stateChanged(DatasetState state) {}
};

class SiteDataset {
public:
    static constexpr std::string_view kSelectSql = "Select * from SiteInfo order by id";

    explicit SiteDataset(SiteDatabase& database);
    ~SiteDataset();
    SiteDataset(const SiteDataset&) = delete;
    SiteDataset& operator=(const SiteDataset&) = delete;

    // Close (a pending record is dropped, not stored), then open: all rows in id order, the
    // first one current. Opens the connection when it is not open. Throws Error when the table
    // siteinfo or one of its thirteen columns is missing or of another kind (naming it), or when
    // the database cannot be read; the list is then closed.
    void RefreshSiteList();
    void open();  // as RefreshSiteList, when closed; nothing when open
    void close(); // drops a pending record
    bool isOpen() const;

    bool isEmpty() const;    // true when closed; a pending new record counts as a record
    int recordCount() const; // rows, the pending new record included; 0 when closed

    // The cursor. first/next/moveTo apply the pending-record rule before they move and throw
    // (without moving) when storing the pending record fails. next() on the last record sets
    // eof() and stays there; first() clears it (eof() stays true on an empty list).
    void first();
    void next();
    bool eof() const;
    void moveTo(int row);   // 0-based; moving to the current row changes nothing
    int currentRow() const; // -1 when closed or empty

    // The current record, by column name (any ASCII case) or by column. NULL reads as "".
    // An unknown name throws Error naming it; so does a closed or empty list.
    std::string fieldText(std::string_view column) const;
    std::string fieldText(SiteColumn column) const;
    bool isNull(std::string_view column) const;
    bool isNull(SiteColumn column) const;

    // Writes into the pending record; the list must be editing or inserting (Error otherwise).
    // id is read-only. An empty text given to checkdate makes it NULL. Limits are checked at post.
    void setFieldText(std::string_view column, std::string_view text);
    void setFieldText(SiteColumn column, std::string_view text);
    void setNull(std::string_view column);
    void setNull(SiteColumn column);

    // Starts a pending new record at the end of the list and makes it current (the pending rule
    // runs first). Throws Error when the list is closed.
    void append();
    // Starts changing the current record; nothing when already editing or inserting. Throws
    // Error on a closed or empty list.
    void edit();
    // Stores the pending record (INSERT or, for an edit, UPDATE of the changed columns only) and
    // returns to browsing; nothing when browsing. A value too long for its column, a checkdate
    // not in its form, or a refusal by the database throws Error and leaves the record pending.
    void post();
    // Drops the pending record or the changes of an edit; nothing when browsing.
    void cancel();
    // Removes the current record from the table at once; the next row (or the last one) becomes
    // current. A pending new record is dropped instead, the changes of an edit are discarded.
    void deleteCurrent();

    // Stores up to kMaxStoredAtOnce new records at the end of the list with one statement, as
    // append, setFieldText and post would one record at a time (a long import spends most of its
    // time per statement): record r holds texts[r * columns.size() + i] in columns[i] and no
    // value in the others. The pending-record rule runs first; afterwards the list is browsing
    // with the last new record current, and the listeners hear one reset. All or nothing: when a
    // record breaks a column's rule or the database refuses the statement (or the ids would run
    // out), Error, and none of them is stored or listed.
    static constexpr std::size_t kMaxStoredAtOnce = 256;
    void appendStored(const std::vector<SiteColumn>& columns,
                      const std::vector<std::string>& texts);
    // Room for that many more rows, so that a long import does not move the list while it grows.
    void reserve(std::size_t moreRows);

    DatasetState state() const { return m_state; }
    // Whether the pending record holds any value other than the one it began with.
    bool isModified() const;

    // Suspend and resume the listeners (nesting). Data and cursor keep working.
    void DisableControls();
    void EnableControls();
    bool controlsDisabled() const { return m_disableCount > 0; }

    void addListener(SiteDatasetListener* listener);
    void removeListener(SiteDatasetListener* listener);

    // Random access for a grid: row r (0-based, the pending record included, showing its pending
    // values), column c (a SiteColumn). nullopt for NULL and for a row or column out of range.
    // The view stays valid until the list changes.
    int rowCount() const { return recordCount(); }
    std::optional<std::string_view> value(int row, int column) const;
    std::optional<std::string_view> value(int row, SiteColumn column) const {
        return value(row, static_cast<int>(column));
    }
    // The id of row r; 0 for a pending new record or a row out of range.
    std::int64_t idAt(int row) const;

    // Reads one record again from the file (another writer, a batch run, stored it) and tells
    // the listeners that its row changed; the cursor stays where it is. False (and nothing
    // changes) when the list does not hold that id, the record is being edited, or it is gone.
    // Throws Error when the database refuses.
    bool refreshRecord(std::int64_t id);

private:
    // One stored row, packed: the texts of all columns end to end with their end offsets, and a
    // bit per NULL column. About a hundred bytes a row plus the texts themselves.
    struct PackedRow {
        std::int64_t id = 0;
        std::string text;
        std::array<std::uint32_t, kSiteColumnCount> end{};
        std::uint16_t nulls = 0;
        std::optional<std::string_view> get(int column) const;
    };
    using Values = std::array<std::optional<std::string>, kSiteColumnCount>;
    using Views = std::array<std::optional<std::string_view>, kSiteColumnCount>;
    static PackedRow pack(std::int64_t id, const Values& values);
    static PackedRow pack(std::int64_t id, const Views& values);
    static Values unpack(const PackedRow& row);

    int columnOf(std::string_view name) const; // throws Error for unknown names
    void requireOpen() const;
    void requireCurrent() const;
    void requirePending() const;
    void applyPendingRule();
    void dropPending();
    void setValue(int column, std::optional<std::string> value);
    void validatePending() const;
    static void validate(int column, std::optional<std::string_view> value);
    void insertPending();
    void updatePending();
    void loadRows();
    void onGroupLost();
    void setCurrent(int row);
    void setState(DatasetState state);

    // Notifications; they go nowhere while the controls are disabled. A change of data made
    // meanwhile makes EnableControls send a reset; a move of the cursor does not.
    template <typename F> void notify(F&& call);
    template <typename F> void notifyCursor(F&& call);

    // Runs a bound statement that writes, and resets it. On failure it is reset too, the database
    // is told to see whether the group of writes it was part of survived, and the error goes on.
    void runWrite(sqlite::Statement& statement);

    SiteDatabase* m_database;
    int m_groupLostKey = 0;
    std::vector<PackedRow> m_rows;
    DatasetState m_state = DatasetState::Inactive;
    int m_current = -1;
    int m_currentBeforeAppend = -1;
    bool m_eof = true;
    Values m_pending;  // the values of the pending record while editing or inserting
    Values m_original; // what it held when the edit or append began
    int m_disableCount = 0;
    bool m_changedWhileDisabled = false;
    std::vector<SiteDatasetListener*> m_listeners;
};

} // namespace ardentia
