/*
 * Adapts a dataset, reached through a data link, to a Qt table model and shows it in a
 * single-selection table view that keeps the view's current row and the dataset's cursor in step.
 * TDataSetTableModel reads each cell straight from the dataset by row and field, writes edits
 * through the dataset's Edit state, and turns data-link notifications into model resets, row
 * repaints and CursorMoved signals. TDBGrid follows CursorMoved by moving its current index; when
 * the user changes row, it moves the dataset's record number instead. The FSyncing flag stops
 * either direction from feeding back into the other. Dataset writes run inside
 * Application::HandleEvent, so an error shows as a message instead of escaping into Qt.
 */
#include "platform/gui/DBGrid.h"

#include <QHeaderView>
#include <QStyle>

#include "platform/gui/Dialogs.h"

void TDataSetTableModel::SetColumns(const QVector<TDBGridColumn>& columns) {
  // A full reset rather than column inserts, because every cell and header may change with the new
  // column list.
  beginResetModel();
  FColumns = columns;
  endResetModel();
}

TField* TDataSetTableModel::FieldOf(int column) const {
  TDataSet* ds = DataSet();
  // Null when there is no dataset, the column is out of range, or the dataset finds no field of
  // that name; every caller treats null as "nothing to show or store".
  if (!ds || column < 0 || column >= FColumns.size()) return nullptr;
  return ds->FindField(FColumns[column].FieldName);
}

// Maps the dataset cursor to a 0-based view row: -1 when inactive, the pending insert row while
// inserting, else RecNo minus one (RecNo 5 gives row 4).
int TDataSetTableModel::CurrentRow() const {
  TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) return -1;
  if (ds->InsertingAt() >= 0) return ds->InsertingAt();
  return ds->RecNo() - 1;
}

int TDataSetTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  TDataSet* ds = DataSet();
  if (!ds || !ds->Active()) return 0;
  // A pending insert adds one row the dataset does not yet count: 10 records while inserting gives
  // 11 rows.
  return ds->RecordCount() + (ds->InsertingAt() >= 0 ? 1 : 0);
}

int TDataSetTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FColumns.size(); }

QVariant TDataSetTableModel::data(const QModelIndex& index, int role) const {
  TField* f = FieldOf(index.column());
  if (!f) return QVariant();
  const TDBGridColumn& col = FColumns[index.column()];
  const Variant v = DataSet()->GetFieldValueAt(index.row(), f);
  const QString text = v.IsEmptyOrNull() ? QString() : v.ToString();
  // Check-box columns answer only CheckStateRole, so no text is drawn beside the box; the stored
  // text must equal ValueChecked exactly, and a null field counts as unchecked unless ValueChecked
  // is empty.
  if (col.ColumnKind == TDBGridColumn::Kind::CheckBox) {
    if (role == Qt::CheckStateRole) return text == col.ValueChecked ? Qt::Checked : Qt::Unchecked;
    return QVariant();
  }
  if (role == Qt::DisplayRole || role == Qt::EditRole) return text;
  return QVariant();
}

bool TDataSetTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TField* f = FieldOf(index.column());
  if (!f) return false;
  const TDBGridColumn& col = FColumns[index.column()];
  if (col.ReadOnly) return false;
  TDataSet* ds = DataSet();
  bool done = false;
  // An error from moving, Edit or the field setter is shown by HandleEvent and skips done = true,
  // so setData then reports false.
  Application::HandleEvent([&] {
    // Moves the cursor only when it is not already on this row, and never off the pending insert
    // row; record numbers are 1-based.
    if (ds->RecNo() != index.row() + 1 && ds->InsertingAt() != index.row()) ds->SetRecNo(index.row() + 1);
    ds->Edit();
    if (col.ColumnKind == TDBGridColumn::Kind::CheckBox && role == Qt::CheckStateRole) {
      const bool checked = value.toInt() == Qt::Checked;
      f->SetAsString(checked ? col.ValueChecked : col.ValueUnchecked);
    } else if (role == Qt::EditRole) {
      f->SetText(value.toString());
    } else {
      // Any other role stores nothing, leaving done false.
      return;
    }
    done = true;
  });
  return done;
}

Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.column() >= FColumns.size()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  const TDBGridColumn& col = FColumns[index.column()];
  // Read-only columns stay selectable but get neither the checkable nor the editable flag, so the
  // view opens no editor and ignores clicks on the box.
  if (col.ReadOnly) return f;
  if (col.ColumnKind == TDBGridColumn::Kind::CheckBox) f |= Qt::ItemIsUserCheckable;
  else f |= Qt::ItemIsEditable;
  return f;
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= FColumns.size()) return QVariant();
  if (role == Qt::DisplayRole) {
    const TDBGridColumn& col = FColumns[section];
    if (!col.Caption.isEmpty()) return col.Caption;
    TField* f = FieldOf(section);
    // Header text falls back from the caption to the field's display label, then to the bare field
    // name when the field is missing.
    return f ? f->DisplayLabel() : col.FieldName;
  }
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return QVariant();
}

void TDataSetTableModel::ActiveChanged() {
  // An empty reset: rowCount and data read the dataset live, so the view only needs to ask again.
  beginResetModel();
  endResetModel();
}

void TDataSetTableModel::DataSetChanged() {
  beginResetModel();
  endResetModel();
  // A reset clears the view's current index, so the cursor row is sent again for the grid to
  // reselect it.
  emit CursorMoved(CurrentRow());
}

void TDataSetTableModel::DataSetScrolled(int) { emit CursorMoved(CurrentRow()); }

void TDataSetTableModel::RecordChanged(TField*) {
  const int row = CurrentRow();
  if (row < 0) return;
  // Only the cursor row's cells are repainted; -1 means no active dataset and nothing to repaint.
  emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void TDataSetTableModel::EditingChanged() {
  // Entering insert state adds a row to the view; leaving it is followed by a change event.
  beginResetModel();
  endResetModel();
  emit CursorMoved(CurrentRow());
}

TDBGrid::TDBGrid(QWidget* parent) : QTableView(parent) {
  // The model is a member, so it lives exactly as long as the view that shows it.
  setModel(&FModel);
  horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(18);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Editing starts only on double-click or the edit key, not on typing.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  setFrameShape(QFrame::Box);
  // The model's cursor reports drive the view's current index; see FollowCursor.
  connect(&FModel, &TDataSetTableModel::CursorMoved, this, &TDBGrid::FollowCursor);
}

void TDBGrid::SetColumns(const QVector<TDBGridColumn>& columns) {
  FModel.SetColumns(columns);
  // Widths are set after the model reset so that the header already has a section for each column.
  for (int i = 0; i < columns.size(); ++i) setColumnWidth(i, columns[i].Width);
}

int TDBGrid::ColumnIndex(const QString& name) const {
  const auto& cols = FModel.Columns();
  // Matches the column's component Name, not its FieldName.
  for (int i = 0; i < cols.size(); ++i)
    if (cols[i].Name == name) return i;
  return -1;
}

int TDBGrid::ColumnWidth(const QString& name) const {
  const int i = ColumnIndex(name);
  return i < 0 ? 0 : columnWidth(i);
}

void TDBGrid::SetColumnWidth(const QString& name, int width) {
  const int i = ColumnIndex(name);
  if (i >= 0) setColumnWidth(i, width);
}

void TDBGrid::FollowCursor(int row) {
  // FSyncing stops this from re-entering while currentChanged is moving the dataset; rows outside
  // the model are ignored.
  if (FSyncing || row < 0 || row >= FModel.rowCount()) return;
  FSyncing = true;
  // Keeps the user's current column when following the cursor, starting at column 0 when there is
  // none.
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  setCurrentIndex(FModel.index(row, column));
  FSyncing = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Column-only moves inside the same row leave the dataset alone.
  if (FSyncing || !current.isValid() || current.row() == previous.row()) return;
  TDataSet* ds = FModel.DataSet();
  if (!ds || !ds->Active()) return;
  FSyncing = true;
  // Moving to another row posts the row being edited, as the dataset does on every move.
  Application::HandleEvent([&] {
    // Skips the move when the new row is the pending insert row or already the current record.
    if (ds->InsertingAt() != current.row() && ds->RecNo() != current.row() + 1) ds->SetRecNo(current.row() + 1);
  });
  FSyncing = false;
}

// Reads the style's metric, so the value follows the active style rather than a fixed size.
int TDBGrid::VerticalScrollBarExtent() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this); }
