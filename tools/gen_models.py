#!/usr/bin/python3
"""Writes the tiny deterministic ONNX models of the tests, and their expected outputs.

Run with Debian's python3-onnx:  /usr/bin/python3 tools/gen_models.py [OUT_DIR]
(default tests/fixtures/onnx). With --bench it writes instead one MiniLM-shaped encoder with
random weights (6 layers, hidden 384, 12 heads) for the benchmarks; that one is never committed.
With --bench-ner it writes a distilbert-sized token classifier with random weights (6 layers,
hidden 768, 12 heads, 9 labels) for the named-entity benchmark; never committed either. Both
have the graphs PyTorch's exporter writes for the real models, so the runtime rewrites them as
it will the real files.
"""
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
VOCAB = 64   # ids are taken modulo this, so any token id is a valid input
HIDDEN = 8
LABELS = 9


def save(graph, path, check=True):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="vestriel-tests")
    model.ir_version = 8
    if check:
        onnx.checker.check_model(model)
    with open(path, "wb") as out:
        out.write(model.SerializeToString())


def int_input(name, type_=TensorProto.INT64):
    return helper.make_tensor_value_info(name, type_, ["batch", "sequence"])


def const(name, array):
    return numpy_helper.from_array(np.asarray(array), name)


rng = np.random.RandomState(20241)
word = rng.uniform(-1, 1, (VOCAB, HIDDEN)).astype(np.float32)
kind = rng.uniform(-1, 1, (2, HIDDEN)).astype(np.float32)
weight = rng.uniform(-1, 1, (HIDDEN, HIDDEN)).astype(np.float32)
bias = rng.uniform(-0.5, 0.5, (HIDDEN,)).astype(np.float32)
# Token id i scores highest for label i % 9; ids 9k+3 tie labels 0 and 3 (the higher id must win).
table = np.zeros((VOCAB, LABELS), dtype=np.float32)
for i in range(VOCAB):
    table[i, i % LABELS] = 5.0
    if i % LABELS == 3:
        table[i, 0] = 5.0


def embedder_nodes(with_types):
    nodes = [
        helper.make_node("Mod", ["input_ids", "vocab"], ["ids_in_range"]),
        helper.make_node("Gather", ["word", "ids_in_range"], ["embedded"]),
    ]
    summed = "embedded"
    if with_types:
        nodes += [
            helper.make_node("Mod", ["token_type_ids", "two"], ["types_in_range"]),
            helper.make_node("Gather", ["kind", "types_in_range"], ["type_embedded"]),
            helper.make_node("Add", ["embedded", "type_embedded"], ["summed"]),
        ]
        summed = "summed"
    nodes += [
        helper.make_node("MatMul", [summed, "weight"], ["projected"]),
        helper.make_node("Add", ["projected", "bias"], ["shifted"]),
        helper.make_node("Tanh", ["shifted"], ["activated"]),
        helper.make_node("Cast", ["attention_mask"], ["mask_float"], to=TensorProto.FLOAT),
        helper.make_node("Unsqueeze", ["mask_float", "last_axis"], ["mask_column"]),
        helper.make_node("Mul", ["activated", "mask_column"], ["hidden"]),
    ]
    return nodes


def embedder_initializers():
    return [const("vocab", np.int64(VOCAB)), const("two", np.int64(2)), const("word", word), const("kind", kind),
            const("weight", weight), const("bias", bias), const("last_axis", np.array([-1], dtype=np.int64))]


def embedder_numpy(ids, mask, types):
    summed = word[ids % VOCAB]
    if types is not None:
        summed = summed + kind[types % 2]
    return np.tanh(summed @ weight + bias) * mask.astype(np.float32)[..., None]


def write_embedders(out):
    float_out = lambda name, dims: helper.make_tensor_value_info(name, TensorProto.FLOAT, dims)
    three = ["batch", "sequence", HIDDEN]
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]

    nodes = embedder_nodes(True) + [helper.make_node("Identity", ["hidden"], ["last_hidden_state"])]
    save(helper.make_graph(nodes, "embedder", inputs, [float_out("last_hidden_state", three)], embedder_initializers()),
         os.path.join(out, "embedder.onnx"))

    nodes = embedder_nodes(True) + [helper.make_node("ReduceMean", ["hidden"], ["sentence_embedding"], axes=[1], keepdims=0)]
    save(helper.make_graph(nodes, "embedder_2d", inputs, [float_out("sentence_embedding", ["batch", HIDDEN])],
                           embedder_initializers()), os.path.join(out, "embedder_2d.onnx"))

    nodes = embedder_nodes(True) + [
        helper.make_node("Unsqueeze", ["hidden", "axis_two"], ["widened"])]
    initializers = embedder_initializers() + [const("axis_two", np.array([2], dtype=np.int64))]
    save(helper.make_graph(nodes, "embedder_4d", inputs, [float_out("widened", ["batch", "sequence", 1, HIDDEN])],
                           initializers), os.path.join(out, "embedder_4d.onnx"))

    nodes = embedder_nodes(False) + [helper.make_node("Identity", ["hidden"], ["last_hidden_state"])]
    save(helper.make_graph(nodes, "embedder_no_types", inputs[:2], [float_out("last_hidden_state", three)],
                           embedder_initializers()), os.path.join(out, "embedder_no_types.onnx"))


def write_short_embedder(out):
    """Keeps only the first row and drops the first token: the token count differs from the
    tokenizer's, and a batch of two gets too few values back."""
    nodes = embedder_nodes(True) + [
        helper.make_node("Slice", ["hidden", "starts", "ends", "axes"], ["last_hidden_state"])]
    initializers = embedder_initializers() + [
        const("starts", np.array([0, 1], dtype=np.int64)), const("ends", np.array([1, 1 << 30], dtype=np.int64)),
        const("axes", np.array([0, 1], dtype=np.int64))]
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, [1, "shorter", HIDDEN])
    save(helper.make_graph(nodes, "embedder_short", inputs, [output], initializers), os.path.join(out, "embedder_short.onnx"))


def write_classifiers(out):
    inputs = [int_input("input_ids"), int_input("attention_mask")]
    nodes = [helper.make_node("Mod", ["input_ids", "vocab"], ["ids_in_range"]),
             helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "sequence", LABELS])
    initializers = [const("vocab", np.int64(VOCAB)), const("table", table)]
    save(helper.make_graph(nodes, "token_classifier", inputs, [logits], initializers),
         os.path.join(out, "token_classifier.onnx"))

    # The same classifier as a batch-one export declares it: the runtime refuses two rows.
    one_row = [helper.make_tensor_value_info(name, TensorProto.INT64, [1, "sequence"]) for name in ["input_ids", "attention_mask"]]
    one_row_logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, "sequence", LABELS])
    save(helper.make_graph(nodes, "token_classifier_batch1", one_row, [one_row_logits], initializers),
         os.path.join(out, "token_classifier_batch1.onnx"))

    # Declares an open batch axis but folds its ids into one row of the same length: a run of
    # two rows fails inside the graph, each row alone runs.
    folded = [helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
              helper.make_node("Gather", ["ids_shape", "seq_axis"], ["seq_len"], axis=0),
              helper.make_node("Concat", ["one_row", "seq_len"], ["row_shape"], axis=0),
              helper.make_node("Reshape", ["input_ids", "row_shape"], ["one_row_ids"]),
              helper.make_node("Mod", ["one_row_ids", "vocab"], ["ids_in_range"]),
              helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    folded_init = initializers + [const("seq_axis", np.array([1], dtype=np.int64)), const("one_row", np.array([1], dtype=np.int64))]
    save(helper.make_graph(folded, "token_classifier_one_row", inputs, [logits], folded_init),
         os.path.join(out, "token_classifier_one_row.onnx"))

    # The first output is int64: reading it as float32 must fail.
    nodes = nodes + [helper.make_node("ArgMax", ["logits"], ["labels"], axis=2, keepdims=0)]
    labels = helper.make_tensor_value_info("labels", TensorProto.INT64, ["batch", "sequence"])
    save(helper.make_graph(nodes, "int64_output", inputs, [labels], initializers), os.path.join(out, "int64_output.onnx"))

    # An int32 input: an int64 tensor fed to it must fail with the runtime's complaint.
    nodes = [helper.make_node("Cast", ["input_ids"], ["ids64"], to=TensorProto.INT64),
             helper.make_node("Mod", ["ids64", "vocab"], ["ids_in_range"]),
             helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    save(helper.make_graph(nodes, "int32_input", [int_input("input_ids", TensorProto.INT32)], [logits], initializers),
         os.path.join(out, "int32_input.onnx"))

    with open(os.path.join(out, "corrupt.onnx"), "wb") as garbage:
        garbage.write(bytes((i * 37 + 11) % 256 for i in range(512)))


def external(tensor, location):
    """The tensor as external data: its bytes said to be at `location` (never written)."""
    size = len(tensor.raw_data) if tensor.raw_data else 4 * len(tensor.float_data)
    tensor.ClearField("raw_data")
    tensor.ClearField("float_data")
    tensor.data_location = TensorProto.EXTERNAL
    for key, value in [("location", location), ("offset", "0"), ("length", str(size))]:
        entry = tensor.external_data.add()
        entry.key, entry.value = key, value
    return tensor


def write_refused_models(out):
    """Models a loader must refuse: the token classifier with its label table as external data
    at an absolute path, at a path out of the model's folder and at a name inside it (the
    exports are single files), and with the table in a Constant node's external tensor; and a
    valid graph without inputs, whose output is a constant."""
    inputs = [int_input("input_ids"), int_input("attention_mask")]
    nodes = [helper.make_node("Mod", ["input_ids", "vocab"], ["ids_in_range"]),
             helper.make_node("Gather", ["table", "ids_in_range"], ["logits"])]
    logits = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "sequence", LABELS])
    for name, location in [("absolute", "/etc/hostname"), ("outside", "../weights.bin"), ("inside", "weights.bin")]:
        initializers = [const("vocab", np.int64(VOCAB)), external(const("table", table), location)]
        save(helper.make_graph(nodes, "external_" + name, inputs, [logits], initializers),
             os.path.join(out, f"external_{name}.onnx"), check=False)
    constant = helper.make_node("Constant", [], ["table"], value=external(numpy_helper.from_array(table, "table"), "/etc/hostname"))
    save(helper.make_graph([constant] + nodes, "external_constant", inputs, [logits], [const("vocab", np.int64(VOCAB))]),
         os.path.join(out, "external_constant.onnx"), check=False)

    fixed = helper.make_node("Constant", [], ["logits"], value=numpy_helper.from_array(table[None, :3]))
    save(helper.make_graph([fixed], "no_inputs", [], [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, 3, LABELS])]),
         os.path.join(out, "no_inputs.onnx"))


def write_cases(out):
    cases = []
    inputs = [
        ([[101, 7592, 102]], [[1, 1, 1]]),
        ([[101, 2023, 2003, 1037, 102], [101, 7592, 102, 0, 0]], [[1, 1, 1, 1, 1], [1, 1, 1, 0, 0]]),
        ([[5, 63, 64, 127, 9, 12, 30]], [[1, 1, 1, 1, 1, 1, 0]]),
    ]
    for ids, mask in inputs:
        ids = np.array(ids, dtype=np.int64)
        mask = np.array(mask, dtype=np.int64)
        types = np.zeros_like(ids)
        hidden = embedder_numpy(ids, mask, types)
        cases.append({
            "input_ids": ids.tolist(), "attention_mask": mask.tolist(),
            "embedder": hidden.reshape(-1).tolist(),
            "embedder_2d": hidden.mean(axis=1).reshape(-1).tolist(),
            "embedder_no_types": embedder_numpy(ids, mask, None).reshape(-1).tolist(),
            "token_classifier": table[ids % VOCAB].reshape(-1).tolist(),
        })
    with open(os.path.join(out, "cases.json"), "w") as target:
        json.dump({"hidden": HIDDEN, "labels": LABELS, "cases": cases}, target)
        target.write("\n")


def exported_encoder(rng, layers, hidden, heads, inner, vocab, style, fill=None, fill_as_node=False):
    """An encoder with random weights whose graph is the one PyTorch's exporter writes at opset 17
    for the Hugging Face models: every Linear a MatMul and a bias Add, the head reshapes from
    shapes computed at run time (Shape, Gather, Unsqueeze, Concat), the GELU in its Erf form and
    LayerNormalization nodes. `style` "distilbert": query divided by sqrt(head) before the
    scores, the mask applied by Equal, Reshape, Expand and Where (masked_fill); "bert": the
    scores divided after, the mask added as (1 - mask) x the float minimum, token types in the
    embeddings. `fill`: what masked scores become (the float minimum unless given), an
    initializer or, with `fill_as_node`, a Constant node. Inputs input_ids, attention_mask (and
    token_type_ids for "bert"); gives the nodes, the initializers and the name of the last
    hidden state."""
    head = hidden // heads
    bert = style == "bert"
    w = lambda *shape: (rng.standard_normal(shape) * 0.02).astype(np.float32)
    minimum = np.float32(np.finfo(np.float32).min if fill is None else fill)
    init = [const("word", w(vocab, hidden)), const("position", w(512, hidden)),
            const("zero", np.int64(0)), const("one", np.int64(1)), const("axis0", np.array([0], dtype=np.int64)),
            const("heads_tail", np.array([heads, head], dtype=np.int64)), const("hidden_tail", np.array([hidden], dtype=np.int64)),
            const("minus_one", np.array([-1], dtype=np.int64)), const("sqrt_head", np.float32(np.sqrt(head))),
            const("unit", np.float32(1.0)), const("half", np.float32(0.5)),
            const("sqrt2", np.float32(np.sqrt(2.0))), const("zero_i", np.int64(0)),
            const("ones_11", np.array([1, 1], dtype=np.int64)), const("axes_12", np.array([1, 2], dtype=np.int64))]
    if fill_as_node:
        nodes = [helper.make_node("Constant", [], ["minimum"], value=numpy_helper.from_array(minimum))]
    else:
        nodes = []
        init.append(const("minimum", minimum))
    nodes += [
        helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
        helper.make_node("Gather", ["ids_shape", "zero"], ["batch"], axis=0),
        helper.make_node("Gather", ["ids_shape", "one"], ["seq_len"], axis=0),
        helper.make_node("Unsqueeze", ["batch", "axis0"], ["batch_1"]),
        helper.make_node("Unsqueeze", ["seq_len", "axis0"], ["seq_1"]),
        helper.make_node("Range", ["zero", "seq_len", "one"], ["positions"]),
        helper.make_node("Unsqueeze", ["positions", "axis0"], ["position_ids"]),
        helper.make_node("Gather", ["word", "input_ids"], ["e_word"]),
        helper.make_node("Gather", ["position", "position_ids"], ["e_pos"]),
    ]
    if bert:
        init.append(const("kind", w(2, hidden)))
        nodes += [helper.make_node("Gather", ["kind", "token_type_ids"], ["e_kind"]),
                  helper.make_node("Add", ["e_word", "e_kind"], ["e_sum0"]),
                  helper.make_node("Add", ["e_sum0", "e_pos"], ["e_sum"])]
    else:
        nodes.append(helper.make_node("Add", ["e_word", "e_pos"], ["e_sum"]))
    init += [const("emb_ln_s", np.ones(hidden, np.float32)), const("emb_ln_b", np.zeros(hidden, np.float32))]
    nodes += [
        helper.make_node("LayerNormalization", ["e_sum", "emb_ln_s", "emb_ln_b"], ["x0"], axis=-1, epsilon=1e-12),
        helper.make_node("Concat", ["batch_1", "minus_one", "heads_tail"], ["heads_shape"], axis=0),
        helper.make_node("Concat", ["batch_1", "minus_one", "hidden_tail"], ["merge_shape"], axis=0),
    ]
    if bert:
        nodes += [
            helper.make_node("Unsqueeze", ["attention_mask", "axes_12"], ["mask_4d"]),
            helper.make_node("Cast", ["mask_4d"], ["mask_f"], to=TensorProto.FLOAT),
            helper.make_node("Sub", ["unit", "mask_f"], ["mask_inv"]),
            helper.make_node("Mul", ["mask_inv", "minimum"], ["mask_bias"]),
        ]
    else:
        nodes += [
            helper.make_node("Equal", ["attention_mask", "zero_i"], ["mask_zero"]),
            helper.make_node("Concat", ["batch_1", "ones_11", "seq_1"], ["mask_shape"], axis=0),
            helper.make_node("Reshape", ["mask_zero", "mask_shape"], ["mask_4d"]),
        ]

    def linear(source, name, shape, target):
        init.append(const(name, w(*shape)))
        init.append(const(name + "_b", np.zeros(shape[1], np.float32)))
        return [helper.make_node("MatMul", [source, name], [target + "_mm"]),
                helper.make_node("Add", [name + "_b", target + "_mm"], [target])]

    def layer_norm(source, name, target):
        init.append(const(name + "_s", np.ones(hidden, np.float32)))
        init.append(const(name + "_b", np.zeros(hidden, np.float32)))
        return [helper.make_node("LayerNormalization", [source, name + "_s", name + "_b"], [target], axis=-1, epsilon=1e-12)]

    x = "x0"
    for l in range(layers):
        p = f"l{l}_"
        for name in ["q", "k", "v"]:
            nodes += linear(x, p + name, (hidden, hidden), p + name + "_lin")
            nodes += [helper.make_node("Reshape", [p + name + "_lin", "heads_shape"], [p + name + "_r"]),
                      helper.make_node("Transpose", [p + name + "_r"], [p + name + "_t"], perm=[0, 2, 1, 3])]
        nodes.append(helper.make_node("Transpose", [p + "k_t"], [p + "k_tt"], perm=[0, 1, 3, 2]))
        if bert:
            nodes += [helper.make_node("MatMul", [p + "q_t", p + "k_tt"], [p + "qk"]),
                      helper.make_node("Div", [p + "qk", "sqrt_head"], [p + "scaled"]),
                      helper.make_node("Add", [p + "scaled", "mask_bias"], [p + "masked"])]
        else:
            nodes += [helper.make_node("Div", [p + "q_t", "sqrt_head"], [p + "q_s"]),
                      helper.make_node("MatMul", [p + "q_s", p + "k_tt"], [p + "qk"]),
                      helper.make_node("Shape", [p + "qk"], [p + "qk_shape"]),
                      helper.make_node("Expand", ["mask_4d", p + "qk_shape"], [p + "mask_e"]),
                      helper.make_node("Where", [p + "mask_e", "minimum", p + "qk"], [p + "masked"])]
        nodes += [
            helper.make_node("Softmax", [p + "masked"], [p + "probs"], axis=-1),
            helper.make_node("MatMul", [p + "probs", p + "v_t"], [p + "ctx"]),
            helper.make_node("Transpose", [p + "ctx"], [p + "ctx_t"], perm=[0, 2, 1, 3]),
            helper.make_node("Reshape", [p + "ctx_t", "merge_shape"], [p + "ctx_m"]),
        ]
        nodes += linear(p + "ctx_m", p + "o", (hidden, hidden), p + "att")
        nodes.append(helper.make_node("Add", [p + "att", x], [p + "res1"]))
        nodes += layer_norm(p + "res1", p + "ln1", p + "h1")
        nodes += linear(p + "h1", p + "up", (hidden, inner), p + "ff")
        nodes += [
            helper.make_node("Div", [p + "ff", "sqrt2"], [p + "ff_s"]),
            helper.make_node("Erf", [p + "ff_s"], [p + "ff_e"]),
            helper.make_node("Add", [p + "ff_e", "unit"], [p + "ff_e1"]),
            helper.make_node("Mul", [p + "ff", p + "ff_e1"], [p + "ff_g0"]),
            helper.make_node("Mul", [p + "ff_g0", "half"], [p + "ff_g"]),
        ]
        nodes += linear(p + "ff_g", p + "down", (inner, hidden), p + "ff_o")
        nodes.append(helper.make_node("Add", [p + "ff_o", p + "h1"], [p + "res2"]))
        nodes += layer_norm(p + "res2", p + "ln2", p + "out")
        x = p + "out"
    return nodes, init, x


def write_bench_model(path):
    """A MiniLM-L6-shaped encoder: 6 layers, hidden 384, 12 heads, intermediate 1536, random weights."""
    hidden = 384
    nodes, init, x = exported_encoder(np.random.RandomState(7), layers=6, hidden=hidden, heads=12, inner=1536,
                                      vocab=30522, style="bert")
    nodes.append(helper.make_node("Identity", [x], ["last_hidden_state"]))
    inputs = [int_input("input_ids"), int_input("attention_mask"), int_input("token_type_ids")]
    output = helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", "sequence", hidden])
    save(helper.make_graph(nodes, "minilm_shaped", inputs, [output], init), path)


def write_ner_bench_model(path):
    """A distilbert-sized token classifier: 6 layers, hidden 768, 12 heads, intermediate 3072,
    the cased 28,996-word vocabulary, 9 labels, random weights."""
    write_distilbert_classifier(path, np.random.RandomState(11), layers=6, hidden=768, heads=12, inner=3072, vocab=28996)


def write_masked_fill_classifiers(out):
    """Small distilbert-shaped token classifiers (2 layers, hidden 32, 4 heads, 200 ids) for the
    rewrite of masked fills: masked_fill_constant.onnx and masked_fill_initializer.onnx fill
    with the float minimum, from a Constant node and from an initializer, as the runtime is to
    rewrite; masked_fill_other_value.onnx fills with -10000, which it must leave as it is."""
    shape = dict(layers=2, hidden=32, heads=4, inner=64, vocab=200)
    for name, fill in [("constant", dict(fill_as_node=True)), ("initializer", {}), ("other_value", dict(fill=-10000.0))]:
        write_distilbert_classifier(os.path.join(out, f"masked_fill_{name}.onnx"), np.random.RandomState(31), **shape, **fill)


def write_distilbert_classifier(path, rng, layers, hidden, heads, inner, vocab, **fill):
    """A token classifier on the distilbert-shaped encoder, 9 labels, random weights. Inputs
    input_ids and attention_mask (no token types), output logits [batch, sequence, 9]. The
    outside label gets a bias so that about one token in seven falls into an entity, closer to
    mail than an even spread over the labels would be."""
    labels = 9
    nodes, init, x = exported_encoder(rng, layers=layers, hidden=hidden, heads=heads, inner=inner, vocab=vocab,
                                      style="distilbert", **fill)
    label_bias = np.zeros(labels, np.float32)
    label_bias[0] = 1.5
    init += [const("classifier", (rng.standard_normal((hidden, labels)) * 0.02).astype(np.float32)),
             const("classifier_bias", label_bias)]
    nodes += [helper.make_node("MatMul", [x, "classifier"], ["logits_m"]),
              helper.make_node("Add", ["classifier_bias", "logits_m"], ["logits"])]
    inputs = [int_input("input_ids"), int_input("attention_mask")]
    output = helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "sequence", labels])
    save(helper.make_graph(nodes, "distilbert_ner_shaped", inputs, [output], init), path)


def main():
    args = sys.argv[1:]
    if args and args[0] == "--bench":
        write_bench_model(args[1])
        return
    if args and args[0] == "--bench-ner":
        write_ner_bench_model(args[1])
        return
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "onnx")
    os.makedirs(out, exist_ok=True)
    write_embedders(out)
    write_short_embedder(out)
    write_classifiers(out)
    write_masked_fill_classifiers(out)
    write_refused_models(out)
    write_cases(out)


if __name__ == "__main__":
    main()
