// User functions: scalar functions called as schema.name(...) in expressions, inline
// table-valued functions (RETURNS TABLE AS RETURN query) and multi-statement ones
// (RETURNS @t TABLE (...) AS BEGIN ... RETURN END) in FROM. A scalar or multi-statement
// function is a scope of its own, as in SQL Server: its parameters and variables are its
// own, SCOPE_IDENTITY() inside it sees only its own scope, and its statements send no
// DONE tokens. An inline function is expanded into the query that calls it.
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"

namespace standin::eng {

using text::w;
using Kind = DdlStmt::FunctionKind;

const char* functionTypeCode(const ProcDef& f) {
  switch (f.def->functionKind) {
    case Kind::Scalar: return "FN";
    case Kind::Inline: return "IF";
    case Kind::MultiStatement: return "TF";
  }
  return "FN";
}

const char* functionTypeDesc(const ProcDef& f) {
  switch (f.def->functionKind) {
    case Kind::Scalar: return "SQL_SCALAR_FUNCTION";
    case Kind::Inline: return "SQL_INLINE_TABLE_VALUED_FUNCTION";
    case Kind::MultiStatement: return "SQL_TABLE_VALUED_FUNCTION";
  }
  return "SQL_SCALAR_FUNCTION";
}

namespace {

u16 dotted(const std::vector<u16>& parts) {
  u16 out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? u"." : u"") + parts[i];
  return out;
}

// Pushes a frame for the life of a scope object.
struct FramePush {
  Exec& x;
  FramePush(Exec& ex, Frame* f) : x(ex) { x.frames.push_back(f); }
  ~FramePush() { x.frames.pop_back(); }
  FramePush(const FramePush&) = delete;
  FramePush& operator=(const FramePush&) = delete;
};

}  // namespace

// ---------------------------------------------------------------- binding

std::vector<BExprPtr> Binder::functionArgs(const ProcDef& fn, const std::vector<ExprPtr>& args, BScope& scope) {
  const auto& params = fn.def->params;
  if (args.size() > params.size())
    raise(8144, 16, w("Procedure or function ") + fn.name + w(" has too many arguments specified."));
  if (args.size() < params.size()) {
    if (fn.def->functionKind == Kind::Scalar)
      raise(313, 16, w("An insufficient number of arguments were supplied for the procedure or function ") + fn.name + u".");
    raise(216, 16, w("Parameters were not supplied for the function '") + fn.name + w("'."));
  }
  std::vector<BExprPtr> out;
  for (auto& a : args) out.push_back(a->kind == ExprKind::Default ? nullptr : expr(a.get(), scope));
  return out;
}

BExprPtr Binder::userCall(const FuncExpr* f, BScope& scope) {
  auto fn = x_.findUserFunction(f->parts);
  if (!fn || fn->def->functionKind != Kind::Scalar)
    raise(4121, 16, w("Cannot find either column \"") + f->parts[f->parts.size() - 2] +
                        w("\" or the user-defined function or aggregate \"") + dotted(f->parts) +
                        w("\", or the name is ambiguous."));
  auto b = std::make_unique<BExpr>(BOp::UserFunc);
  b->type = fn->def->returnType;
  b->line = f->line;
  b->name = f->name;
  b->udf = fn;
  b->args = functionArgs(*fn, f->args, scope);
  return b;
}

std::unique_ptr<BFrom> Binder::tableFunction(const TableRef* ref, BScope& scope, std::vector<ColumnMeta>& cols) {
  auto fn = x_.findUserFunction(ref->name);
  if (!fn || fn->def->functionKind == Kind::Scalar)
    raise(208, 16, w("Invalid object name '") + x_.fullName(ref->name) + u"'.", true);
  auto f = std::make_unique<BFrom>();
  f->kind = BFrom::Function;
  f->udf = fn;
  f->args = functionArgs(*fn, ref->args, scope);
  if (fn->def->functionKind == Kind::Inline) {
    // The query reads the parameters of a frame that each run fills with the arguments.
    f->frame = x_.functionFrame(*fn, {});
    FramePush push(x_, f->frame.get());
    Binder inner(x_);
    f->query = inner.query(fn->def->viewQuery.get(), nullptr);
    for (auto& it : f->query->items) cols.push_back(it.meta);
  } else {
    for (auto& c : fn->def->returnTable->cols) cols.push_back(ColumnMeta{c.name, c.type, c.nullable && !c.primaryKey && !c.identity, c.identity});
  }
  return f;
}

// ---------------------------------------------------------------- the catalog

std::shared_ptr<const ProcDef> Exec::findUserFunction(const std::vector<u16>& name) {
  u16 o;
  bool sys = false;
  auto db = dbForName(name, o, sys);
  if (sys || !db) return nullptr;
  auto it = db->functions.find(text::key(o));
  return it == db->functions.end() ? nullptr : it->second;
}

void Exec::checkFunction(const ProcDef& fn) {
  const DdlStmt& d = *fn.def;
  if (d.functionKind == Kind::Inline) {
    // its query must bind now: a missing table or column refuses the function (208, 207)
    auto frame = functionFrame(fn, {});
    FramePush push(*this, frame.get());
    Binder check(*this);
    check.checkAccess = false;
    check.query(d.viewQuery.get(), nullptr);
    return;
  }
  const auto& body = d.body->body;
  const Stmt* last = body.empty() ? nullptr : body.back().get();
  if (last && last->kind == StmtKind::Block) {
    const auto& inner = static_cast<const BlockStmt*>(last)->body;
    last = inner.empty() ? nullptr : inner.back().get();
  }
  if (!last || last->kind != StmtKind::Return)
    raise(455, 16, w("The last statement included within a function must be a return statement."));
}

// ---------------------------------------------------------------- calls

std::unique_ptr<Frame> Exec::functionFrame(const ProcDef& fn, const std::vector<std::optional<TypedValue>>& args) {
  auto f = std::make_unique<Frame>();
  f->nest = nest() + 1;
  f->procName = fn.name;
  const auto& params = fn.def->params;
  for (size_t k = 0; k < params.size(); ++k) {
    const auto& p = params[k];
    Variable v;
    v.type = p.type;
    if (k < args.size() && args[k]) {
      v.value = convert(args[k]->value, valueType(args[k]->value, args[k]->type), p.type);
    } else if (p.defaultValue && k < args.size()) {
      TypedValue dv = evalConst(p.defaultValue.get());
      v.value = convert(dv.value, valueType(dv.value, dv.type), p.type);
    }
    f->vars[text::key(p.name)] = v;
  }
  return f;
}

std::vector<std::optional<TypedValue>> Exec::evalArgs(const std::vector<BExprPtr>& args, const EvalCtx& c) {
  std::vector<std::optional<TypedValue>> out;
  for (auto& a : args) {
    if (a) out.push_back(TypedValue{eval(*a, c), a->type});
    else out.emplace_back(std::nullopt);
  }
  return out;
}

void Exec::runFunctionBody(const ProcDef& fn, Frame& f) {
  // The statement that called the function goes on afterwards: what its own run keeps
  // about the statement (an assignment's row count, the streamed rows) is put back.
  struct Restore {
    Exec& x;
    std::shared_ptr<Batch> owner;
    int64_t assignedRows;
    const BoundQuery* streamTop;
    std::shared_ptr<Relation> streamed;
    ~Restore() {
      --x.functionDepth;
      x.batchOwner_ = owner;
      x.assignedRows_ = assignedRows;
      x.streamTop_ = streamTop;
      x.streamed_ = streamed;
    }
  } restore{*this, batchOwner_, assignedRows_, streamTop_, streamed_};
  ++functionDepth;
  batchOwner_ = std::static_pointer_cast<Batch>(std::const_pointer_cast<void>(fn.astOwner));
  runScope(fn.def->body->body, f);
}

Value Exec::callScalarFunction(const BExpr& call, const EvalCtx& c) {
  auto frame = functionFrame(*call.udf, evalArgs(call.args, c));
  frame->functionResult = &call.udf->def->returnType;
  runFunctionBody(*call.udf, *frame);
  return frame->returnValue;
}

void Exec::runTableFunction(BFrom& f, const EvalCtx* outer, std::vector<Row>& out) {
  EvalCtx c;
  c.outer = outer;
  Row empty;
  c.row = &empty;
  auto args = evalArgs(f.args, c);
  const ProcDef& fn = *f.udf;
  if (fn.def->functionKind == Kind::Inline) {
    // The bound query holds the addresses of the frame's variables: they are filled in
    // place. Like a view, an inline function is expanded into the calling query, so it
    // runs in the caller's scope (SCOPE_IDENTITY() is the caller's).
    auto fresh = functionFrame(fn, args);
    for (auto& [k, v] : fresh->vars) f.frame->vars[k] = v;
    out = execQuery(*f.query, nullptr)->rows;
    return;
  }
  auto frame = functionFrame(fn, args);
  declareVar(*frame, *fn.def->returnTable, false);
  runFunctionBody(fn, *frame);
  frame->vars[text::key(fn.def->returnTable->name)].table->scan(out, false);
}

}  // namespace standin::eng
