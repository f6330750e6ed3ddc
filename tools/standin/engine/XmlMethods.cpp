// The methods of the xml type in expressions: x.value('path', 'type') and
// x.exist('path'). The path is compiled when the call is bound (syntax errors and the
// singleton rule of value() are static errors, as in SQL Server); each evaluation parses
// the stored XML and walks it (Xml.cpp).
#include "tools/standin/engine/Binder.h"
#include "tools/standin/engine/Exec.h"
#include "tools/standin/engine/Text.h"
#include "tools/standin/engine/Xml.h"

namespace standin::eng {

using text::w;

namespace {

// The document of argument 0 (null for a NULL instance) and, in 'found', the nodes the
// path of argument 1 selects in it; they live as long as the returned document.
std::unique_ptr<xml::Node> selectIn(FnCall& call, const char* method, std::vector<const xml::Node*>& found) {
  Value doc = call.arg(0);
  if (isNull(doc)) return nullptr;
  bool pathNull = false;
  u16 path = call.text(1, pathNull);
  auto tree = xml::parse(toText(doc, call.typeOf(0, doc)));
  found = xml::select(xml::compilePath(path, method), *tree);
  return tree;
}

// value(): the selected item's string value converted to the call's SQL type, as CONVERT does.
Value evalValue(FnCall& call) {
  std::vector<const xml::Node*> found;
  auto tree = selectIn(call, "value", found);
  if (!tree || found.empty()) return Value{};
  return convert(Value{xml::stringValue(*found.front())}, types::nvarchar(-1), call.resultType);
}

// exist(): 1 when the path selects something, 0 when not, NULL for a NULL instance.
Value evalExist(FnCall& call) {
  std::vector<const xml::Node*> found;
  auto tree = selectIn(call, "exist", found);
  if (!tree) return Value{};
  return int64_t(found.empty() ? 0 : 1);
}

TypeInfo noType(const ArgTypes&) { return types::kVariant; }

const ScalarFunction kValue{"value", 2, 2, noType, evalValue};
const ScalarFunction kExist{"exist", 1, 1, noType, evalExist};

// A method's argument must be a string literal (8172).
u16 literalArgument(const FuncExpr* f, size_t i) {
  const Expr* a = f->args[i].get();
  if (a->kind != ExprKind::Literal || !std::holds_alternative<u16>(static_cast<const LiteralExpr*>(a)->value))
    raise(8172, 16, w("The argument ") + text::num(int64_t(i + 1)) + w(" of the XML data type method \"") +
                        text::fromUtf8(f->name) + w("\" must be a string literal."), true);
  return std::get<u16>(static_cast<const LiteralExpr*>(a)->value);
}

// The SQL type named by value()'s second argument (9500 for a name it cannot take).
TypeInfo sqlTypeNamed(const u16& name) {
  auto invalid = [&]() -> TypeInfo {
    raise(9500, 16, w("The data type '") + name + w("' used in the VALUE method is invalid."), true);
  };
  std::vector<ProcParamDef> parsed;
  try {
    parsed = parseParamList(u"@value " + name);
  } catch (const ParseError&) {
    return invalid();
  }
  if (parsed.size() != 1) return invalid();
  TypeInfo t = parsed[0].type;
  if (t.type == SqlType::Xml || t.type == SqlType::Text || t.type == SqlType::NText || t.type == SqlType::Image ||
      t.type == SqlType::SqlVariant)
    return invalid();
  return t;
}

}  // namespace

BExprPtr Binder::xmlMethod(const FuncExpr* f, BScope& scope) {
  BExprPtr target = expr(f->target.get(), scope);
  const u16 method = text::fromUtf8(f->name);
  if (target->type.type != SqlType::Xml) {
    u16 name = method;
    if (f->target->kind == ExprKind::Column) name = static_cast<const ColumnExpr*>(f->target.get())->parts.back() + u"." + method;
    raise(4121, 16, w("Cannot find either column \"") + name + w("\" or the user-defined function or aggregate \"") + name +
                        w("\", or the name is ambiguous."), true);
  }
  const ScalarFunction* fn = method == u"value" ? &kValue : method == u"exist" ? &kExist : nullptr;
  if (!fn) raise(40512, 16, w("The stand-in does not support the xml method ") + method + u"().", true);
  if (int(f->args.size()) != fn->minArgs)
    raise(174, 15, w("The ") + method + w(" function requires ") + text::num(fn->minArgs) + w(" argument(s)."), true);
  const u16 path = literalArgument(f, 0);
  xml::CompiledPath compiled = xml::compilePath(path, f->name.c_str());
  auto b = std::make_unique<BExpr>(BOp::Func);
  b->line = f->line;
  b->fn = fn;
  b->name = f->name;
  if (fn == &kValue) {
    if (!compiled.singleton)
      raise(2389, 16, w("XQuery [value()]: 'value()' requires a singleton (or empty sequence), found operand of type "
                        "'xdt:untypedAtomic *'"), true);
    b->type = sqlTypeNamed(literalArgument(f, 1));
  } else {
    b->type = types::kBit;
  }
  b->args.push_back(std::move(target));
  b->args.push_back(expr(f->args[0].get(), scope));
  return b;
}

}  // namespace standin::eng
