-- A small sample of the business application's schema, as the dataset layer's
-- generated statements and key change procedures expect to find it on the server.
-- The tests of those features seed the SQL Server stand-in with it; it runs as it
-- stands on SQL Server too (sqlcmd -i business_schema.sql).
--
-- Conventions of the application:
--  * column names carry their type: ac text, an number, ad date;
--  * every table has the identity anQId and the audit columns adTimeIns / anUserIns
--    (insert) and adTimeChg / anUserChg (last change), which the client fills with
--    GetDate() and the application user's id in its generated statements;
--  * a key a user may change (a subject's code) is carried through the referring
--    tables by the key's procedure p<table>_01 (@p_<key>, @p_<key>_NEW), which
--    fXQ_GetPksFieldsAndProc names for the table;
--  * a few of those procedures run only while the session's connection setting 2
--    (referential check) is switched on with pXQ_SysSetConInfoRC 2, 1.

CREATE DATABASE XQSample;
GO
USE XQSample;
GO

-- Subjects (customers and suppliers): the code acSubject is the key users see and may
-- change; acRegNo is a key without a procedure of its own.
CREATE TABLE dbo.tHE_SetSubj (
  anQId int IDENTITY(1,1) NOT NULL,
  acSubject varchar(30) NOT NULL PRIMARY KEY,
  acName nvarchar(60) NULL,
  acRegNo varchar(20) NULL,
  adTimeIns datetime NULL,
  anUserIns int NULL,
  adTimeChg datetime NULL,
  anUserChg int NULL
);

-- Orders refer to their subject by its code.
CREATE TABLE dbo.tHE_Order (
  anQId int IDENTITY(1,1) NOT NULL PRIMARY KEY,
  acSubject varchar(30) NOT NULL,
  acNote nvarchar(60) NULL,
  anQty int NULL,
  adTimeIns datetime NULL,
  anUserIns int NULL,
  adTimeChg datetime NULL,
  anUserChg int NULL
);
GO

-- Persons (employees) are subjects too: a person's code acWorker is the code of the
-- person's subject in tHE_SetSubj.
CREATE TABLE dbo.tHR_Prsn (
  anQId int IDENTITY(1,1) NOT NULL,
  acWorker varchar(30) NOT NULL PRIMARY KEY,
  acName nvarchar(60) NULL,
  adTimeIns datetime NULL,
  anUserIns int NULL,
  adTimeChg datetime NULL,
  anUserChg int NULL
);
GO

-- What the client reads: orders with their subject's name (a join the server cannot update).
CREATE VIEW dbo.vHE_Order AS
  SELECT o.anQId, o.acSubject, s.acName, o.acNote, o.anQty, o.adTimeIns, o.anUserIns, o.adTimeChg, o.anUserChg
  FROM dbo.tHE_Order o JOIN dbo.tHE_SetSubj s ON s.acSubject = o.acSubject;
GO

-- The session's connection settings (type -> value), one set per session.
CREATE TABLE dbo.tXQ_SysConInfo (
  anSpid int NOT NULL,
  anType int NOT NULL,
  anValue int NOT NULL,
  PRIMARY KEY (anSpid, anType)
);

-- The keys of each table that a procedure carries through the referring tables.
CREATE TABLE dbo.tXQ_PkProc (
  acTable varchar(128) NOT NULL,
  acFieldName varchar(128) NOT NULL,
  acProcName varchar(128) NULL,
  PRIMARY KEY (acTable, acFieldName)
);
INSERT INTO dbo.tXQ_PkProc (acTable, acFieldName, acProcName) VALUES
  ('tHE_SetSubj', 'acSubject', 'pHE_SetSubj_01'),
  ('tHE_SetSubj', 'acRegNo', NULL),
  ('tHR_Prsn', 'acWorker', 'pHR_Prsn_01');

-- Every key change a procedure carried out, with the referential-check setting it ran under.
CREATE TABLE dbo.tXQ_KeyChangeLog (
  anQId int IDENTITY(1,1) NOT NULL PRIMARY KEY,
  acProc varchar(128) NOT NULL,
  acOldValue varchar(60) NULL,
  acNewValue varchar(60) NULL,
  anConInfoRC int NULL,
  anRows int NULL
);
GO

-- The identity value the last insert of the calling scope produced (an empty table
-- name), or the table's current identity.
CREATE FUNCTION dbo.fXQ_GetSingleScope_Identity(@acTable nvarchar(256))
RETURNS TABLE
AS RETURN (
  SELECT CAST(CASE WHEN ISNULL(@acTable, '') = '' THEN ISNULL(SCOPE_IDENTITY(), @@IDENTITY)
                   ELSE IDENT_CURRENT(@acTable) END AS int) AS anQId
);
GO

-- A connection setting of the calling session (0 when not set).
CREATE FUNCTION dbo.fXQ_GetConInfo(@anType int)
RETURNS int
AS
BEGIN
  DECLARE @anValue int;
  SELECT @anValue = anValue FROM dbo.tXQ_SysConInfo WHERE anSpid = @@SPID AND anType = @anType;
  RETURN ISNULL(@anValue, 0)
END
GO

-- The changeable keys of a table and the procedure that carries each (NULL when the
-- procedure is not installed or there is none).
CREATE FUNCTION dbo.fXQ_GetPksFieldsAndProc(@acTable varchar(128))
RETURNS @keys TABLE (acFieldName varchar(128) NOT NULL PRIMARY KEY, acProcName varchar(128) NULL)
AS
BEGIN
  INSERT INTO @keys (acFieldName, acProcName)
    SELECT acFieldName, CASE WHEN OBJECT_ID('dbo.' + acProcName, 'P') IS NULL THEN NULL ELSE acProcName END
    FROM dbo.tXQ_PkProc
    WHERE acTable = @acTable;
  RETURN
END
GO

-- Switches a connection setting of the calling session.
CREATE PROCEDURE dbo.pXQ_SysSetConInfoRC @anType int, @anValue int
AS
BEGIN
  SET NOCOUNT ON;
  DELETE FROM dbo.tXQ_SysConInfo WHERE anSpid = @@SPID AND anType = @anType;
  INSERT INTO dbo.tXQ_SysConInfo (anSpid, anType, anValue) VALUES (@@SPID, @anType, @anValue);
END
GO

-- Carries a subject's new code through the orders, the person of that code and the
-- subject itself. It runs only with the referential check switched on
-- (pXQ_SysSetConInfoRC 2, 1).
CREATE PROCEDURE dbo.pHE_SetSubj_01 @p_acSubject varchar(30), @p_acSubject_NEW varchar(30)
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @anRC int, @anRows int;
  SET @anRC = dbo.fXQ_GetConInfo(2);
  IF @anRC <> 1
  BEGIN
    RAISERROR('pHE_SetSubj_01: the referential check is not switched on for this session', 16, 1);
    RETURN 1;
  END;
  IF @p_acSubject = @p_acSubject_NEW RETURN 0;
  UPDATE dbo.tHE_Order SET acSubject = @p_acSubject_NEW WHERE acSubject = @p_acSubject;
  SET @anRows = @@ROWCOUNT;
  UPDATE dbo.tHR_Prsn SET acWorker = @p_acSubject_NEW WHERE acWorker = @p_acSubject;
  UPDATE dbo.tHE_SetSubj SET acSubject = @p_acSubject_NEW WHERE acSubject = @p_acSubject;
  INSERT INTO dbo.tXQ_KeyChangeLog (acProc, acOldValue, acNewValue, anConInfoRC, anRows)
    VALUES ('pHE_SetSubj_01', @p_acSubject, @p_acSubject_NEW, @anRC, @anRows);
  RETURN 0;
END
GO

-- The person procedure of the key list: it carries a person's code through the person
-- table only. The client never calls it for a key change: a person's code is a
-- subject's code, so it calls pHE_SetSubj_01 in its place, which carries the code
-- through everything that refers to the subject.
CREATE PROCEDURE dbo.pHR_Prsn_01 @p_acWorker varchar(30), @p_acWorker_NEW varchar(30)
AS
BEGIN
  SET NOCOUNT ON;
  DECLARE @anRows int;
  IF @p_acWorker = @p_acWorker_NEW RETURN 0;
  UPDATE dbo.tHR_Prsn SET acWorker = @p_acWorker_NEW WHERE acWorker = @p_acWorker;
  SET @anRows = @@ROWCOUNT;
  INSERT INTO dbo.tXQ_KeyChangeLog (acProc, acOldValue, acNewValue, anConInfoRC, anRows)
    VALUES ('pHR_Prsn_01', @p_acWorker, @p_acWorker_NEW, dbo.fXQ_GetConInfo(2), @anRows);
  RETURN 0;
END
GO

INSERT INTO dbo.tHE_SetSubj (acSubject, acName, acRegNo) VALUES
  ('ACME', N'Acme d.o.o.', '100'),
  ('BETA', N'Beta d.d.', '200'),
  ('JDOE', N'John Doe', NULL);
INSERT INTO dbo.tHR_Prsn (acWorker, acName) VALUES
  ('JDOE', N'John Doe');
INSERT INTO dbo.tHE_Order (acSubject, acNote, anQty) VALUES
  ('ACME', N'first', 1),
  ('ACME', N'second', 2),
  ('BETA', N'third', 3);
GO
