import { test } from 'node:test';
import assert from 'node:assert/strict';
import { error_text, is_ai_failure, service_message } from './error_texts';

test('the assistant\'s failures are the codes that begin with "ai_"', () => {
  for (const code of ['ai_no_key', 'ai_http_status', 'ai_network', 'ai_failed']) assert.ok(is_ai_failure(code), code);
  for (const code of ['no_such_endpoint', 'bad_request', '', null, undefined])
    assert.ok(!is_ai_failure(code), String(code));
});

test('server messages show in the interface language, with their variable part carried over', () => {
  assert.equal(error_text('no_such_endpoint', '接口不存在', 'zh'), '接口不存在');
  assert.equal(error_text('no_such_endpoint', '接口不存在', 'en'), 'No such endpoint');
  const failed = error_text('ai_http_status', 'AI调用失败 (HTTP 401): bad key', 'en');
  assert.match(failed, /401/);
  assert.match(failed, /bad key/);
  assert.doesNotMatch(failed, /[\u4e00-\u9fff]/);
  assert.doesNotMatch(error_text('ai_network', 'AI网络连接失败: refused', 'en'), /[\u4e00-\u9fff]/);
});

test('an unknown code or message comes through as it came', () => {
  for (const code of ['no_such_code', null, undefined]) {
    assert.equal(error_text(code, 'Something broke', 'en'), 'Something broke');
    assert.equal(error_text(code, '出了点问题', 'zh'), '出了点问题');
  }
});

test("a refusing AI service is quoted by its own message, bounded, in the interface's language", () => {
  const body = '{"error": {"message": "Incorrect API key provided", "type": "invalid_request_error"}}';
  const message = `AI调用失败 (HTTP 401): ${body}`;
  assert.equal(
    error_text('ai_http_status', message, 'en'),
    'The AI service refused the request (HTTP 401): Incorrect API key provided',
  );
  assert.equal(error_text('ai_http_status', message, 'zh'), 'AI调用失败 (HTTP 401): Incorrect API key provided');
  const cases: [string, string][] = [
    ['{"error": "model not found"}', 'model not found'],
    ['{"message": "quota exceeded"}', 'quota exceeded'],
    ['{"detail": "Not Found"}', 'Not Found'],
    ['{"error": {"code": 5}}', '{"error": {"code": 5}}'],
    ['<html>Bad Gateway</html>', '<html>Bad Gateway</html>'],
    ['', ''],
  ];
  for (const [answer, shown] of cases) assert.equal(service_message(answer), shown, answer);
  const long = service_message(JSON.stringify({ error: { message: 'x'.repeat(5000) } }));
  assert.equal(long.length, 301);
});
