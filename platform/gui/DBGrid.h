#pragma once
// A data-aware grid: a table view over a data source, one column per configured
// field. Text columns show a field's text; check-box columns show whether a field
// holds the "checked" value and store the checked or unchecked value when clicked.
// Clicking a check box moves the dataset's cursor to that row and leaves the row in
// edit state; moving to another row posts it. The grid never inserts or deletes rows.

#include <QAbstractTableModel>
#include <QPointer>
#include <QTableView>
#include <QVector>

#include "platform/Dataset.h"

struct TDBGridColumn {
  enum class Kind { Text, CheckBox };
  QString Name;            // the column's component name
  QString Caption;         // header text; the field's name when empty
  QString FieldName;
  int Width = 64;
  Kind ColumnKind = Kind::Text;
  bool ReadOnly = false;
  QString ValueChecked = QStringLiteral("T");
  QString ValueUnchecked = QStringLiteral("F");
};

class TDataSetTableModel : public QAbstractTableModel, public TDataLink {
  Q_OBJECT
public:
  explicit TDataSetTableModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  void SetColumns(const QVector<TDBGridColumn>& columns);
  const QVector<TDBGridColumn>& Columns() const { return FColumns; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Data link notifications.
  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void RecordChanged(TField* field) override;
  void EditingChanged() override;

signals:
  // The dataset's cursor moved to this 0-based row.
  void CursorMoved(int row);

private:
  TField* FieldOf(int column) const;
  int CurrentRow() const;
  QVector<TDBGridColumn> FColumns;
};

class TDBGrid : public QTableView {
  Q_OBJECT
public:
  explicit TDBGrid(QWidget* parent = nullptr);

  void SetDataSource(TDataSource* source) { FModel.SetDataSource(source); }
  TDataSource* DataSource() const { return FModel.DataSource(); }
  void SetColumns(const QVector<TDBGridColumn>& columns);
  int ColumnIndex(const QString& name) const;   // by component name, -1 when absent
  int ColumnWidth(const QString& name) const;
  void SetColumnWidth(const QString& name, int width);
  TDataSetTableModel& Model() { return FModel; }
  // The width the vertical scroll bar takes while it is shown.
  int VerticalScrollBarExtent() const;

protected:
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
  void FollowCursor(int row);
  TDataSetTableModel FModel;
  bool FSyncing = false;
};
