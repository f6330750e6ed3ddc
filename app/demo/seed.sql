-- Demo data for the tool, run by the SQL Server stand-in at start (scripts/run).
-- An application database with a few hundred users, the application's roles and
-- server role, some users already provisioned, and one administrator login whose
-- password the run script puts in place of the marker below.

CREATE DATABASE XQDemo;
CREATE LOGIN xqadmin WITH PASSWORD = N'@ADMIN_PASSWORD@', CHECK_POLICY = OFF;
ALTER SERVER ROLE securityadmin ADD MEMBER xqadmin;
CREATE SERVER ROLE XQServerAdminRole;
ALTER SERVER ROLE XQServerAdminRole ADD MEMBER xqadmin;

USE XQDemo;
CREATE USER xqadmin FOR LOGIN xqadmin;
ALTER ROLE db_owner ADD MEMBER xqadmin;
CREATE ROLE XQAdminRole;
CREATE ROLE XQUserRole;

CREATE TABLE dbo.tXQ_User (
  anQId int IDENTITY(1,1) NOT NULL PRIMARY KEY,
  acUserID varchar(30) NOT NULL,
  acSubject nvarchar(60) NULL
);

DECLARE @first TABLE (n int, name nvarchar(20));
DECLARE @last TABLE (n int, name nvarchar(20), ascii varchar(20));
INSERT INTO @first VALUES (0,N'Ana'),(1,N'Boris'),(2,N'Cvetka'),(3,N'Dušan'),(4,N'Eva'),(5,N'Franc'),(6,N'Gaja'),
  (7,N'Hana'),(8,N'Igor'),(9,N'Jana'),(10,N'Klemen'),(11,N'Lara'),(12,N'Marko'),(13,N'Nika'),(14,N'Oskar'),
  (15,N'Petra'),(16,N'Rok'),(17,N'Sara'),(18,N'Tilen'),(19,N'Urška');
INSERT INTO @last VALUES (0,N'Kovač','kovac'),(1,N'Horvat','horvat'),(2,N'Novak','novak'),(3,N'Zupan','zupan'),
  (4,N'Krajnc','krajnc'),(5,N'Potočnik','potocnik'),(6,N'Mlakar','mlakar'),(7,N'Vidmar','vidmar'),(8,N'Golob','golob'),
  (9,N'Turk','turk'),(10,N'Bizjak','bizjak'),(11,N'Kos','kos'),(12,N'Hribar','hribar');

DECLARE @i int = 1;
WHILE @i <= 300
BEGIN
  INSERT INTO dbo.tXQ_User (acUserID, acSubject)
  SELECT LOWER(LEFT(f.name, 1)) + l.ascii + RIGHT('00' + CAST(@i AS varchar(3)), 3), f.name + N' ' + l.name
  FROM @first f CROSS JOIN @last l
  WHERE f.n = @i % 20 AND l.n = @i % 13;
  SET @i = @i + 1;
END;
-- Ids a careless tool would mishandle: a quote, and one that merely starts with "sa".
INSERT INTO dbo.tXQ_User (acUserID, acSubject) VALUES ('o''brien', N'Sean O''Brien'), ('sandra', N'Sandra Sever');

-- The first twenty users are provisioned already; every fifth of them is an administrator.
DECLARE @id varchar(30), @sql nvarchar(max), @n int = 0;
DECLARE @todo TABLE (k int IDENTITY(1,1), id varchar(30));
INSERT INTO @todo (id) SELECT TOP (20) acUserID FROM dbo.tXQ_User ORDER BY anQId;
WHILE @n < 20
BEGIN
  SET @n = @n + 1;
  SELECT @id = id FROM @todo WHERE k = @n;
  SET @sql = N'CREATE LOGIN ' + QUOTENAME(@id) + N' WITH PASSWORD = N''Demo-' + CAST(@n AS nvarchar(3)) + N'-pw'', CHECK_POLICY = OFF; '
           + N'CREATE USER ' + QUOTENAME(@id) + N' FOR LOGIN ' + QUOTENAME(@id) + N';';
  EXEC(@sql);
END;
SET @n = 0;
WHILE @n < 20
BEGIN
  SET @n = @n + 1;
  SELECT @id = id FROM @todo WHERE k = @n;
  IF @n % 5 = 0
  BEGIN
    EXEC sp_addrolemember 'XQAdminRole', @id;
    EXEC sp_addsrvrolemember @id, 'XQServerAdminRole';
  END
  ELSE
    EXEC sp_addrolemember 'XQUserRole', @id;
END;
