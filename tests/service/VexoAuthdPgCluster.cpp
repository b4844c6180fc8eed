/*
 * Gives tests PostgreSQL databases of their own and drops them afterwards. CreateTestDatabase asks
 * ClusterDir for a running cluster, creates a database in it and returns the URI, which the test
 * later hands to DropTestDatabase. ClusterDir prefers the shared cluster and otherwise has a
 * script start one that lasts as long as this process. Failures travel as text, where an empty
 * error means success and an empty directory or URI means failure.
 */
#include "VexoAuthdPgCluster.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

namespace vexoauthd::test {

namespace {

const std::string kScript = std::string(VEXOCUA_SOURCE_DIR) + "/tests/service/pg-cluster.sh";

std::string ReadFirstLine(const std::string& lpPath) {
    std::ifstream in(lpPath);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string UriOf(const std::string& lpDir, const std::string& lpDb) {
    return "postgresql:///" + lpDb + "?host=" + lpDir + "&user=postgres";
}

bool Answers(const std::string& lpDir) {
    PGconn* c = PQconnectdb(UriOf(lpDir, "postgres").c_str());
    bool ok = c && PQstatus(c) == CONNECTION_OK;
    // A failed connection still owns memory, so it is released too; null is accepted.
    PQfinish(c);
    return ok;
}

// This process's own cluster, when no fixture started one.
class COwnCluster {
public:
    ~COwnCluster() {
        // The name is set only by Start, so a process that used the shared cluster stops nothing.
        if (!m_strFile.empty()) {
            std::string cmd = "bash '" + kScript + "' stop '" + m_strFile + "' >/dev/null 2>&1";
            (void)std::system(cmd.c_str());
            std::remove(m_strFile.c_str());
        }
    }
    std::string Start(std::string& strError) {
        // Set before the script runs, so the destructor also cleans up after a start that failed
        // halfway.
        m_strFile = "/tmp/vexoauthd-pg-own-" + std::to_string(getpid());
        std::string cmd = "bash '" + kScript + "' start '" + m_strFile + "' >&2";
        if (std::system(cmd.c_str()) != 0) {
            strError = "cannot start a PostgreSQL cluster (" + kScript + ")";
            return "";
        }
        return ReadFirstLine(m_strFile);
    }

private:
    std::string m_strFile;
};

std::string ClusterDir(std::string& strError) {
    static std::mutex mutex;
    static std::string dir;
    static COwnCluster own;
    std::lock_guard lock(mutex);
    // Only a success is remembered; after a failed start the next call tries again.
    if (!dir.empty()) return dir;
    std::string shared = ReadFirstLine(VEXOAUTHD_PG_CLUSTER_FILE);
    if (!shared.empty() && Answers(shared))
        dir = shared;
    else
        dir = own.Start(strError);
    return dir;
}

}  // namespace

bool UsePostgres() {
    const char* v = std::getenv("VEXO_TEST_STORE");
    return v && std::string(v) == "postgres";
}

std::string ExecOnDatabase(const std::string& lpUri, const std::string& lpSql) {
    PGconn* c = PQconnectdb(lpUri.c_str());
    if (!c || PQstatus(c) != CONNECTION_OK) {
        std::string e = c ? PQerrorMessage(c) : "out of memory";
        PQfinish(c);
        return e;
    }
    PGresult* r = PQexec(c, lpSql.c_str());
    std::string e;
    if (!r || (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK))
        e = PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return e;
}

std::string CreateTestDatabase(std::string& strError) {
    std::string dir = ClusterDir(strError);
    if (dir.empty()) return "";
    static std::atomic<int> counter{0};
    // Unique across the test processes that share the cluster.
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    strError = ExecOnDatabase(UriOf(dir, "postgres"), "CREATE DATABASE " + name);
    return strError.empty() ? UriOf(dir, name) : "";
}

void DropTestDatabase(const std::string& lpUri) {
    // Cuts out the name between ":///" and "?", then puts postgres in its place, since a database
    // cannot be dropped over a connection to itself.
    size_t b = lpUri.find(":///") + 4, e = lpUri.find('?');
    std::string name = lpUri.substr(b, e - b);
    std::string admin = lpUri.substr(0, b) + "postgres" + lpUri.substr(e);
    // FORCE ends connections still open to the database, which would otherwise block the drop.
    ExecOnDatabase(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
}

}  // namespace vexoauthd::test
